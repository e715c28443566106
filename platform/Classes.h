#pragma once
// String lists. TStrings crosses the plug-in boundary (the host lends its
// message log), so its operations are virtual and its layout is fixed here.
#include <string>
#include <vector>

#include "Platformapi.h"

class PLATFORM_API TStrings {
 public:
  virtual ~TStrings();
  virtual int Add(const std::string& s) = 0;
  virtual void Clear() = 0;
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  // Case-insensitive, -1 when absent.
  virtual int IndexOf(const std::string& s) const;
  std::string operator[](int index) const { return Get(index); }
};

// Unsorted list of strings, in insertion order.
class PLATFORM_API TStringList : public TStrings {
 public:
  int Add(const std::string& s) override;
  void Clear() override;
  int Count() const override;
  std::string Get(int index) const override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Move(int from, int to);
  void Put(int index, const std::string& s);

 private:
  std::vector<std::string> Items;
};
