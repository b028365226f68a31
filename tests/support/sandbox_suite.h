// The one running service of a test suite: SandboxSuite<Suite> builds a sandbox before the
// suite's first test, lets the suite prepare it (folders, files, accounts, set.ini), starts
// the service and removes it all after the suite's last test.
//
//   class Listings : public norvo_test::SandboxSuite<Listings> {
//   public:
//       static void prepare() { box_->set("Norvo_ftp", "No_cmdextend", "0"); }
//   };
//
// prepare() runs with box_ built and not yet started; a suite without one takes the default.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/service_sandbox.h"

namespace norvo_test {

template <class Suite>
class SandboxSuite : public ::testing::Test {
public:
    static void prepare() {}

protected:
    static void SetUpTestSuite() {
        box_ = std::make_unique<ServiceSandbox>();
        ASSERT_TRUE(box_->ok());
        Suite::prepare();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(box_->startRunning()) << ServiceSandbox::readFile(box_->configPath("nlog.txt"));
    }
    static void TearDownTestSuite() { box_.reset(); }

    static inline std::unique_ptr<ServiceSandbox> box_;
};

}  // namespace norvo_test
