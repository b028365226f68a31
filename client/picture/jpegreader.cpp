#include "client/picture/jpegreader.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <vector>

namespace jpeg_reader {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the reader's setjmp. Warnings (a corrupt but readable stream) are passed over, as the
// toolkit's reader does.
struct Errors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    Result why = Result::kDamaged;
};

[[noreturn]] void errorExit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1);
}
void noMessage(j_common_ptr) {}

// Called by libjpeg between rows of input and output: the place to give up.
struct Progress {
    jpeg_progress_mgr mgr;
    const std::atomic<bool>* stop;
};

void onProgress(j_common_ptr c) {
    const auto* p = reinterpret_cast<Progress*>(c->progress);
    auto* e = reinterpret_cast<Errors*>(c->err);
    if (*p->stop) {
        e->why = Result::kStopped;
        errorExit(c);
    }
    if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) {
        e->why = Result::kTooManyScans;
        errorExit(c);
    }
}

// One decompressor over the bytes, destroyed with its holder.
struct Decompressor {
    jpeg_decompress_struct info{};
    Errors errors;
    Decompressor(const uint8_t* data, size_t size) {
        info.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = errorExit;
        errors.mgr.output_message = noMessage;
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// Adobe's inverted CMYK, the usual kind, to RGB as the toolkit's reader converts it.
void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        rgb[0] = static_cast<unsigned char>(cmyk[0] * k / 255);
        rgb[1] = static_cast<unsigned char>(cmyk[1] * k / 255);
        rgb[2] = static_cast<unsigned char>(cmyk[2] * k / 255);
    }
}

// The decode between setjmp and the jumps into it: no object with a destructor lives here,
// so that a jump out of libjpeg skips none. The caller owns the row buffer and the output.
bool decodeRows(Decompressor& d, Progress& progress, unsigned char*& rgb,
                std::vector<unsigned char>& row) {
    jpeg_decompress_struct& info = d.info;
    if (setjmp(d.errors.jump) != 0) return false;
    info.progress = &progress.mgr;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (!jpeg_start_decompress(&info)) return false;
    const size_t stride = size_t{info.output_width} * 3;
    rgb = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    if (rgb == nullptr) return false;
    if (cmyk) row.resize(size_t{info.output_width} * 4);
    while (info.output_scanline < info.output_height) {
        unsigned char* out = rgb + stride * info.output_scanline;
        JSAMPROW target = cmyk ? row.data() : out;
        if (jpeg_read_scanlines(&info, &target, 1) != 1) return false;
        if (cmyk) cmykToRgb(row.data(), out, info.output_width);
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

Header readHeader(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return {};
    Decompressor d(data, size);
    if (setjmp(d.errors.jump) != 0) return {};
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return {};
    return {d.info.image_width, d.info.image_height};
}

Pixels decode(const uint8_t* data, size_t size, const std::atomic<bool>& stop) {
    Pixels out;
    if (data == nullptr || size == 0) return out;
    Decompressor d(data, size);
    Progress progress{};
    progress.mgr.progress_monitor = onProgress;
    progress.stop = &stop;
    unsigned char* rgb = nullptr;
    std::vector<unsigned char> row;
    const bool done = decodeRows(d, progress, rgb, row);
    out.rgb.reset(rgb);
    if (!done) {
        out.result = d.errors.why;
        out.rgb.reset();
        return out;
    }
    out.result = Result::kDecoded;
    out.width = d.info.output_width;
    out.height = d.info.output_height;
    return out;
}

}  // namespace jpeg_reader
