// A temporary folder of its own, removed with everything in it at the end.
#pragma once

#include "scoped_env.h"

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Makes folder the temporary directory the platform layer reports, for as
// long as env keeps its settings: TMPDIR on POSIX, TMP on Windows (the first
// variable GetTempPath looks at).
void useAsTemporaryDirectory(ScopedEnv &env, const std::string &folder);

// The path the library builds for a file called name in that temporary
// directory: the directory with the trailing separator the system gives it,
// then the separator the library appends itself.
std::string libraryTemporaryFile(const std::string &folder, const std::string &name);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

} // namespace testing_support
