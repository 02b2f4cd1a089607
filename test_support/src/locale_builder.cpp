/*
 * Compiles a locale into a folder with localedef and returns the environment variables that make a
 * child program use it.
 */
#include "pavex/test_support/locale_builder.h"

namespace pavex::test_support {

std::optional<Environment> compiledLocale(const std::filesystem::path& folder,
                                          const std::string& language, const std::string& charset) {
  const std::filesystem::path locales = folder / "locales";
  std::error_code ignored;
  std::filesystem::create_directories(locales, ignored);
  // zh_CN with GBK gives zh_CN.GBK; the folder under LOCPATH and the LC_ALL value must agree.
  const std::string name = language + "." + charset;
  const ProgramRun built =
      runProgram({"localedef", "-i", language, "-f", charset, (locales / name).string()}, {});
  if (!built.finished || built.exitStatus != 0) return std::nullopt;
  return Environment{{"LOCPATH", locales.string()}, {"LC_ALL", name}};
}

}  // namespace pavex::test_support
