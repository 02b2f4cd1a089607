// A test with a namespace lab of its own: skipped with the reason where namespaces cannot be
// made, else a host namespace and a working folder for the host's programs are ready.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pavex/test_support/netns_lab.h"
#include "pavex/test_support/temporary_folder.h"

namespace pavex::test_support {

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = netnsUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    lab_ = std::make_unique<NetnsLab>();
    host_ = lab_->addNamespace("host");
  }

  void TearDown() override {
    inDir_.reset();
    lab_.reset();
  }

  // From here on this thread is the host: its namespace, its working directory.
  void becomeHost() {
    lab_->enter(host_);
    inDir_ = std::make_unique<ScopedWorkingDirectory>(dir_.path());
  }

  TemporaryFolder dir_;
  std::unique_ptr<NetnsLab> lab_;
  std::unique_ptr<ScopedWorkingDirectory> inDir_;
  std::string host_;
};

}  // namespace pavex::test_support
