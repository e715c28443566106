#pragma once
// The plug-in manager: finds the programming plug-ins in the folder "mcu"
// beside the program, keeps at most one of them loaded and offers one call
// per export, so nothing else in the host touches a library handle or a
// function pointer.
#include <cstdint>
#include <string>

class TForm;
class TIICBase;
class TStrings;
class TStringList;

class TDllManager {
 public:
  // Scans the plug-in folder; the last library tried stays loaded.
  TDllManager();
  // Unloads the library without calling any export first.
  ~TDllManager();
  TDllManager(const TDllManager&) = delete;
  TDllManager& operator=(const TDllManager&) = delete;

  TStringList* GetNames() const { return Names; }
  // Makes entry `index` the loaded plug-in; falls back to the one loaded
  // before when that library no longer loads. Read CurrentIndex afterwards.
  bool Select(int index);

  std::string GetMcuName();
  void SetIICInterFace(TIICBase* adapter);
  void SetMainFrm(TForm* form);
  bool SupportReset();
  bool SupportErase();
  bool SupportExtFunc();
  void About();
  void Setup();
  bool ExtFunc(std::string fileName);
  bool Write(std::string fileName);
  bool Erase();
  bool Reset();
  std::string GetFileFilter();
  std::string GetExtFuncName();
  void SetInfoList(TStrings* list);

  bool Load(const std::string& path);
  void Unload();
  void Scan();

  // The filter the open dialog keeps when the plug-in offers none.
  static constexpr const char* DefaultFilter = "(*.hex;*.bin;*.h00)|*.hex;*.bin;*.h00";
  static constexpr int TextBufferSize = 256;

  // The exports as the libraries define them: text out into the caller's
  // 256-byte buffer, booleans as one byte, file names as C strings (null
  // for an empty name).
  using TTextFn = char* (*)(char*);
  using TAdapterFn = void (*)(TIICBase*);
  using TFormFn = void (*)(TForm*);
  using TBoolFn = std::uint8_t (*)();
  using TVoidFn = void (*)();
  using TFileFn = std::uint8_t (*)(const char*);
  using TListFn = void (*)(TStrings*);

  std::int32_t CurrentIndex;
  bool Loaded;
  void* Library;
  TStringList* Paths;
  TStringList* Names;
  // One entry per bound export, in binding order; null when absent.
  struct TExports {
    TTextFn SUMcuName = nullptr;
    TAdapterFn SetIICInterFace = nullptr;
    TFormFn SetMainFrm = nullptr;
    TBoolFn SupportReset = nullptr;
    TBoolFn SupportErase = nullptr;
    TBoolFn SupportExtFunc = nullptr;
    TVoidFn About = nullptr;
    TVoidFn Setup = nullptr;
    TFileFn ExtFunc = nullptr;
    TFileFn Write = nullptr;
    TBoolFn Erase = nullptr;
    TBoolFn Reset = nullptr;
    TTextFn SetIspFileExt = nullptr;
    TTextFn ExtFuncName = nullptr;
    TListFn SetInfoList = nullptr;
  } Exports;

 private:
  std::string CallText(TTextFn fn, const std::string& fallback);
  void* Export(const char* name) const;
};

extern TDllManager* DllManager;
