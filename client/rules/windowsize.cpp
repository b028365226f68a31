#include "client/rules/windowsize.h"

namespace norvoc {

namespace {

constexpr int kSavedHeightMin = 200;
constexpr int kSavedWidthMin = 400;
constexpr int kUsableWidth = 847;
constexpr int kUsableHeight = 680;
constexpr int kFallbackWidth = 1000;
constexpr int kFallbackHeight = 720;
constexpr int kFallbackScreenWidth = 1024;
constexpr int kFallbackScreenHeight = 768;

}  // namespace

WindowSize startWindowSize(int savedWidth, int savedHeight, int screenWidth, int screenHeight) {
    // Below the usable size the file panes show a row or two; the whole screen is what a
    // maximised window saves.
    const bool usable = savedHeight > kSavedHeightMin && savedWidth > kSavedWidthMin &&
                        savedWidth >= kUsableWidth && savedHeight >= kUsableHeight;
    if (usable && savedWidth < screenWidth && savedHeight < screenHeight)
        return {savedWidth, savedHeight};
    if (screenWidth >= kFallbackScreenWidth && screenHeight >= kFallbackScreenHeight)
        return {kFallbackWidth, kFallbackHeight};
    return {};
}

}  // namespace norvoc
