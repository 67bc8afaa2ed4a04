#pragma once
// Computes the process's machine identity once before any test runs, with the app home in a
// throw-away folder: on a machine without /etc/machine-id the fallback file then goes there, not
// into the real home folder, and later tests see an identity that already exists.
#include <gtest/gtest.h>

#include "quillet/common/machine_identity.hpp"
#include "quillet/testing/files.hpp"
#include "scoped_env.hpp"

namespace quillet::common::testing {

class PrimedIdentity : public ::testing::Environment {
 public:
  void SetUp() override {
    quillet::testing::TempDir home;
    ScopedEnv env;
    env.set("DORVELMONT_APP_HOME", home.path().string());
    auto identity = machine_identity();
    ASSERT_TRUE(identity) << identity.error().text;
  }
};

inline ::testing::Environment* const k_primed_identity = ::testing::AddGlobalTestEnvironment(new PrimedIdentity);

}  // namespace quillet::common::testing
