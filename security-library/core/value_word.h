#pragma once
// Value classes that hold one word. Each stores its value, starts from its
// default and checks every value given to Set: a refused value throws
// CKVXException with code 2 (Validate) and the class number as reason, and the
// stored value stays as it was.
#include <cstdint>

#include "security-library/core/status.h"

namespace osv::kvx {

// Refuses a candidate value: status code 2 with the class number as reason.
[[noreturn]] inline void refuseValue(std::int16_t classNumber) {
    raise(kValidate, classNumber);
}

// The checks a word class can run. Bounds are included.
struct AnyValue {
    template <class T>
    static constexpr bool accepts(T) {
        return true;
    }
};

template <auto kLow, auto kHigh>
struct InRange {
    template <class T>
    static constexpr bool accepts(T value) {
        return value >= static_cast<T>(kLow) && value <= static_cast<T>(kHigh);
    }
};

template <auto... kValues>
struct OneOf {
    template <class T>
    static constexpr bool accepts(T value) {
        return ((value == static_cast<T>(kValues)) || ...);
    }
};

// A word of type T (compared as that unsigned type) with the class number the
// check reports, the check itself and the default.
template <class T, std::int16_t kClassNo, class Rule = AnyValue, T kDefault = T{}>
class ValueWord {
  public:
    using ValueType = T;
    static constexpr std::int16_t kClassNumber = kClassNo;
    static constexpr T kDefaultValue = kDefault;

    ValueWord() = default;
    explicit ValueWord(T initial) { Set(initial); }

    static void Check(T candidate) {
        if (!Rule::accepts(candidate)) refuseValue(kClassNo);
    }
    void Set(T candidate) {
        Check(candidate);
        value_ = candidate;
    }
    // Stores without the check, for record conversions that take a field as
    // it stands.
    void Assign(T value) { value_ = value; }
    T Get() const { return value_; }
    bool operator==(T other) const { return value_ == other; }

  private:
    T value_ = kDefault;
};

}  // namespace osv::kvx

// An on/off word: 32 bits, 0 or 1. Every flag class derives from it and
// reports a refused value with this class's number, whatever its own is.
class CKVXBOOL {
  public:
    static constexpr std::int16_t kClassNumber = 82;

    CKVXBOOL() = default;
    explicit CKVXBOOL(std::uint32_t initial) { Set(initial); }

    static void Check(std::uint32_t candidate) {
        if (candidate > 1) osv::kvx::refuseValue(82);
    }
    void Set(std::uint32_t candidate) {
        Check(candidate);
        value_ = candidate;
    }
    void Assign(std::uint32_t value) { value_ = value; }
    std::uint32_t Get() const { return value_; }
    bool IsSet() const { return value_ != 0; }
    bool operator==(std::uint32_t other) const { return value_ == other; }

  private:
    std::uint32_t value_ = 0;
};

// A 16-bit word that accepts every value.
class CKVXUSHORT : public osv::kvx::ValueWord<std::uint16_t, 85> {
  public:
    using ValueWord::ValueWord;
};

namespace osv::kvx {

// A flag class with its own number (its name is string 3000 + number) and
// default; its check is CKVXBOOL's.
template <std::int16_t kClassNo, std::uint32_t kDefault>
class Flag : public CKVXBOOL {
  public:
    static constexpr std::int16_t kClassNumber = kClassNo;
    static_assert(kDefault <= 1);

    Flag() : CKVXBOOL(kDefault) {}
};

}  // namespace osv::kvx
