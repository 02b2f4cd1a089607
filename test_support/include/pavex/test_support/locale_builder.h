// Locales a test needs but the machine may lack (e.g. zh_CN.GBK), compiled into the test's
// own folder with localedef.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavex/test_support/child_process.h"

namespace pavex::test_support {

// Compiles `language`.`charset` (e.g. "zh_CN", "GBK") below `folder` and returns the
// variables that select it (LOCPATH and LC_ALL); empty when localedef cannot build it here
// (the test then skips).
std::optional<Environment> compiledLocale(const std::filesystem::path& folder,
                                          const std::string& language, const std::string& charset);

}  // namespace pavex::test_support
