#pragma once
// Loads a plug-in library the way the host does (dlopen with RTLD_NOW |
// RTLD_LOCAL), binds its exports by name and unloads it on destruction, so
// tests cross the same boundary as the host. Also lists a library's exported
// dynamic symbols, to hold the export set to what the host expects.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path) : Path(path) {
    Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr) {
      const char* e = dlerror();
      Error = e != nullptr ? e : "dlopen failed";
    }
  }
  ~PluginLibrary() { Unload(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool Loaded() const { return Handle != nullptr; }
  const std::string& LoadError() const { return Error; }
  const std::string& FileName() const { return Path; }

  void Unload() {
    if (Handle != nullptr) dlclose(Handle);
    Handle = nullptr;
  }

  // The export's address, nullptr when the library lacks it.
  void* Symbol(const char* name) const { return Handle != nullptr ? dlsym(Handle, name) : nullptr; }
  template <class Fn>
  Fn* Bind(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }

  // One row of an export table: a name and the typed pointer it fills.
  struct Export {
    template <class Fn>
    Export(const char* name, Fn*& slot)
        : Name(name), Assign([&slot](void* p) { slot = reinterpret_cast<Fn*>(p); }) {}
    const char* Name;
    std::function<void(void*)> Assign;
  };
  // Binds every row (nullptr where absent); returns the names not found.
  std::vector<std::string> BindAll(std::initializer_list<Export> table) const {
    std::vector<std::string> missing;
    for (const Export& e : table) {
      void* p = Symbol(e.Name);
      e.Assign(p);
      if (p == nullptr) missing.push_back(e.Name);
    }
    return missing;
  }

  // True while the file is mapped into the process (by anyone).
  static bool IsResident(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
  }

  // Names of the symbols the library exports (defined entries of its dynamic
  // symbol table), as `nm -D --defined-only` lists them.
  static std::set<std::string> ExportedSymbols(const std::string& path) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::istringstream fields(line);
      std::string value, type, name;
      if (!(fields >> value >> type >> name)) continue;
      // Versioned names come as name@@VERSION.
      names.insert(name.substr(0, name.find('@')));
    }
    pclose(pipe);
    return names;
  }

  // The build's bin folder: ZORFEL_BUILD_BIN where set (ctest sets it), else
  // the "bin" beside the folder of this program (build/tests, build/bench).
  static std::string BinDir() {
    const char* dir = std::getenv("ZORFEL_BUILD_BIN");
    if (dir != nullptr && dir[0] != '\0') return dir;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path().parent_path() / "bin").string();
  }
  // A file below the bin folder. Without it the program has nothing to test
  // or measure: one line says what is missing, and the process ends.
  static std::string BuiltFile(const std::string& relative) {
    const std::string path = BinDir() + "/" + relative;
    if (::access(path.c_str(), R_OK) != 0) {
      std::fprintf(stderr,
                   "%s is missing: build the project first (cmake --build <build folder>)\n",
                   path.c_str());
      std::exit(1);
    }
    return path;
  }

 private:
  std::string Path;
  std::string Error;
  void* Handle = nullptr;
};
