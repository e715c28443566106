/*
 * TStringList keeps its strings in a vector in insertion order and implements the abstract
 * TStrings operations on it; every indexed access checks the index first and raises Exception
 * instead of touching the vector, and Move is built from Get, Delete and Insert.
 */
#include "Classes.h"

#include <stdexcept>

#include "Sysutils.h"

TStrings::~TStrings() = default;

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Get(i), s)) return i;
  return -1;
}

namespace {
void CheckIndex(int index, std::size_t size, bool allowEnd) {
  // Insert may take one past the end to append: with three items Insert accepts 0 to 3, and Get,
  // Put and Delete accept only 0 to 2.
  std::size_t limit = allowEnd ? size + 1 : size;
  if (index < 0 || static_cast<std::size_t>(index) >= limit)
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

int TStringList::Add(const std::string& s) {
  Items.push_back(s);
  return static_cast<int>(Items.size()) - 1;
}

void TStringList::Clear() { Items.clear(); }

int TStringList::Count() const { return static_cast<int>(Items.size()); }

std::string TStringList::Get(int index) const {
  CheckIndex(index, Items.size(), false);
  return Items[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const std::string& s) {
  CheckIndex(index, Items.size(), false);
  Items[static_cast<std::size_t>(index)] = s;
}

void TStringList::Insert(int index, const std::string& s) {
  CheckIndex(index, Items.size(), true);
  Items.insert(Items.begin() + index, s);
}

void TStringList::Delete(int index) {
  CheckIndex(index, Items.size(), false);
  Items.erase(Items.begin() + index);
}

void TStringList::Move(int from, int to) {
  if (from == to) return;
  std::string s = Get(from);
  Delete(from);
  Insert(to, s);
}
