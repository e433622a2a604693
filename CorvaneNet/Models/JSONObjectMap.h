#pragma once

// The member store of a JSON object: members in insertion order in one vector, looked up by a
// linear scan (objects on the wire are small). The key is not const, so a member moves without
// copying: growing an object, or an array of objects, never deep-copies the values it holds.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

/// Fits the object-type slot of nlohmann::basic_json; the comparator and allocator it is given
/// are ignored (keys compare with ==, storage uses the standard allocator).
template <class Key, class T, class IgnoredLess = std::less<Key>, class IgnoredAllocator = void>
struct JSONObjectMap : std::vector<std::pair<Key, T>> {
  using Container = std::vector<std::pair<Key, T>>;
  using key_type = Key;
  using mapped_type = T;
  using key_compare = std::equal_to<>;
  using typename Container::const_iterator;
  using typename Container::iterator;
  using typename Container::size_type;
  using typename Container::value_type;

  JSONObjectMap() noexcept = default;
  template <class It>
  JSONObjectMap(It first, It last) : Container(first, last) {}
  JSONObjectMap(std::initializer_list<value_type> init) : Container(init) {}

  template <class K>
  iterator find(const K &key) {
    return std::find_if(this->begin(), this->end(), [&](const value_type &member) { return member.first == key; });
  }
  template <class K>
  const_iterator find(const K &key) const {
    return std::find_if(this->begin(), this->end(), [&](const value_type &member) { return member.first == key; });
  }
  template <class K>
  size_type count(const K &key) const {
    return find(key) == this->end() ? 0 : 1;
  }

  /// Adds a member unless the key is present (then the present member is returned unchanged).
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K &&key, Args &&...args) {
    const auto found = find(key);
    if (found != this->end()) return {found, false};
    Container::emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
    return {std::prev(this->end()), true};
  }

  template <class K>
  T &operator[](K &&key) {
    return emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  const T &operator[](const K &key) const {
    return at(key);
  }

  template <class K>
  T &at(const K &key) {
    const auto found = find(key);
    if (found == this->end()) throw std::out_of_range("key not found");
    return found->second;
  }
  template <class K>
  const T &at(const K &key) const {
    const auto found = find(key);
    if (found == this->end()) throw std::out_of_range("key not found");
    return found->second;
  }

  iterator erase(const_iterator position) { return Container::erase(position); }
  iterator erase(const_iterator first, const_iterator last) { return Container::erase(first, last); }
  iterator erase(iterator position) { return Container::erase(position); }
  iterator erase(iterator first, iterator last) { return Container::erase(first, last); }
  template <class K>
    requires(!std::is_convertible_v<const K &, const_iterator>)
  size_type erase(const K &key) {
    const auto found = find(key);
    if (found == this->end()) return 0;
    Container::erase(found);
    return 1;
  }

  std::pair<iterator, bool> insert(value_type &&member) { return emplace(std::move(member.first), std::move(member.second)); }
  std::pair<iterator, bool> insert(const value_type &member) { return emplace(member.first, member.second); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
};

} // namespace corvane
