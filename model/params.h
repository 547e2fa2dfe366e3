#pragma once
// Typed, named settings of one effect model. The key text is a setting's only identity.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace lmb {

enum class ParamType : int32_t {
  Bool = 1,
  Int = 3,
  Float = 4,
  FloatSlider = 7,
  RGBAFloat = 10,
};

// Class name of a parameter type, for messages ("ParamInt", ...).
const char* param_type_name(ParamType type);

class Param {
 public:
  virtual ~Param() = default;
  virtual ParamType get_type() const = 0;
};

template <ParamType T>
class ParamBase : public Param {
 public:
  static constexpr ParamType static_type = T;
  ParamType type = T;
  ParamType get_type() const override { return type; }
};

template <class V, ParamType T>
class ParamValue : public ParamBase<T> {
 public:
  V value{};
};

// Bounds are stored and copied but never enforced: writers clamp where they need to.
template <class V, ParamType T>
class ParamSlider : public ParamBase<T> {
 public:
  V value{};
  V min{};
  V max{};
};

template <class V, ParamType T>
class ParamRGBA : public ParamBase<T> {
 public:
  V r{};
  V g{};
  V b{};
  V a{};
};

using ParamBool = ParamValue<bool, ParamType::Bool>;
using ParamInt = ParamValue<int, ParamType::Int>;
using ParamFloat = ParamValue<float, ParamType::Float>;
using ParamFloatSlider = ParamSlider<float, ParamType::FloatSlider>;
using ParamRGBAFloat = ParamRGBA<float, ParamType::RGBAFloat>;

// Thrown by Params::fetch for a key that is missing or holds another class.
class ParamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Params {
 public:
  using Map = std::map<std::string, std::shared_ptr<Param>>;

  Params() = default;
  Params(const Params&) = default;
  Params& operator=(const Params&) = default;
  // A store moved from is left empty under a new stamp.
  Params(Params&& other) noexcept : entries(std::move(other.entries)), m_stamp(other.m_stamp) {
    other.entries.clear();
    other.m_stamp = next_stamp();
  }
  Params& operator=(Params&& other) noexcept {
    entries = std::move(other.entries);
    m_stamp = other.m_stamp;
    other.entries.clear();
    other.m_stamp = next_stamp();
    return *this;
  }

  // Makes a fresh T (all members zero) under `key`, replacing any earlier entry.
  template <class T>
  T& define(std::string key) {
    auto param = std::make_shared<T>();
    T& ref = *param;
    entries[std::move(key)] = std::move(param);
    m_stamp = next_stamp();
    return ref;
  }

  // The T stored under `key`. Throws ParamError when the key is missing or holds
  // another class; never returns a dangling reference.
  template <class T>
  T& fetch(std::string key) {
    return const_cast<T&>(std::as_const(*this).template fetch<T>(std::move(key)));
  }

  template <class T>
  const T& fetch(std::string key) const {
    auto it = entries.find(key);
    if (it == entries.end() || !it->second) missing(key, T::static_type);
    if (auto* p = dynamic_cast<const T*>(it->second.get())) return *p;
    mismatch(key, it->second->get_type(), T::static_type);
  }

  bool contains(const std::string& key) const { return entries.count(key) != 0; }
  std::size_t size() const { return entries.size(); }
  void clear() {
    entries.clear();
    m_stamp = next_stamp();
  }
  // Changes whenever an entry is defined or removed, and differs between stores that were
  // never copies of each other: a reference fetched under one stamp holds while it lasts.
  std::uint64_t stamp() const { return m_stamp; }
  Map::const_iterator begin() const { return entries.begin(); }
  Map::const_iterator end() const { return entries.end(); }

  // prefix followed by the index in decimal: ("param_pos_", 12) -> "param_pos_12".
  static std::string combine(const std::string& prefix, int index);

 private:
  [[noreturn]] static void missing(const std::string& key, ParamType wanted);
  [[noreturn]] static void mismatch(const std::string& key, ParamType held, ParamType wanted);

  static std::uint64_t next_stamp();

  Map entries;
  std::uint64_t m_stamp = next_stamp();
};

}  // namespace lmb
