#pragma once
// Byte layouts of the records the kernel stores in files or shares between
// processes, written down once as field tables: each field's name, offset and
// width, and the member of the in-memory record it fills. One encoder and one
// decoder run every table, little-endian, byte by byte; no record is ever
// read by casting a struct over bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/win/byte_order.h"

namespace osv::kvx::layout {

template <class Record>
struct Field {
    std::string_view name;
    std::size_t offset;
    std::size_t width;
    void (*store)(const Record&, std::uint8_t*);
    void (*load)(Record&, const std::uint8_t*);
};

namespace detail {

template <class>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
    using Record = R;
    using Type = T;
};

template <class T>
struct Codec;

template <>
struct Codec<std::uint16_t> {
    static constexpr std::size_t kWidth = 2;
    static void store(std::uint16_t v, std::uint8_t* p) { win::storeU16(p, v); }
    static std::uint16_t load(const std::uint8_t* p) { return win::loadU16(p); }
};

template <>
struct Codec<std::uint32_t> {
    static constexpr std::size_t kWidth = 4;
    static void store(std::uint32_t v, std::uint8_t* p) { win::storeU32(p, v); }
    static std::uint32_t load(const std::uint8_t* p) { return win::loadU32(p); }
};

template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
    static constexpr std::size_t kWidth = N;
    static void store(const std::array<std::uint8_t, N>& v, std::uint8_t* p) { std::memcpy(p, v.data(), N); }
    static std::array<std::uint8_t, N> load(const std::uint8_t* p) {
        std::array<std::uint8_t, N> v;
        std::memcpy(v.data(), p, N);
        return v;
    }
};

template <auto Member>
void storeMember(const typename MemberTraits<decltype(Member)>::Record& record, std::uint8_t* p) {
    Codec<typename MemberTraits<decltype(Member)>::Type>::store(record.*Member, p);
}

template <auto Member>
void loadMember(typename MemberTraits<decltype(Member)>::Record& record, const std::uint8_t* p) {
    record.*Member = Codec<typename MemberTraits<decltype(Member)>::Type>::load(p);
}

}  // namespace detail

// The field of `Member` at `offset`; its width follows from the member's type
// (u16, u32 or a byte array).
template <auto Member>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::Record> field(std::string_view name,
                                                                               std::size_t offset) {
    using Traits = detail::MemberTraits<decltype(Member)>;
    return {name, offset, detail::Codec<typename Traits::Type>::kWidth, &detail::storeMember<Member>,
            &detail::loadMember<Member>};
}

// The size of a layout whose fields lie back to back from offset 0, in table
// order; 0 when they leave a gap or overlap. Layouts state their size with it
// in a static_assert.
template <class R, std::size_t N>
constexpr std::size_t contiguousSize(const std::array<Field<R>, N>& fields) {
    std::size_t next = 0;
    for (const auto& f : fields) {
        if (f.offset != next) return 0;
        next += f.width;
    }
    return next;
}

// The end of a layout whose fields lie in table order without overlapping,
// gaps allowed; 0 when two fields overlap or are out of order. Layouts that
// leave bytes alone state their size and their gaps with it.
template <class R, std::size_t N>
constexpr std::size_t endOffset(const std::array<Field<R>, N>& fields) {
    std::size_t next = 0;
    for (const auto& f : fields) {
        if (f.offset < next) return 0;
        next = f.offset + f.width;
    }
    return next;
}

// The bytes a layout's fields cover.
template <class R, std::size_t N>
constexpr std::size_t coveredSize(const std::array<Field<R>, N>& fields) {
    std::size_t total = 0;
    for (const auto& f : fields) total += f.width;
    return total;
}

// Writes every field of the record at its offset from `out`, which holds at
// least the layout's size.
template <class R, std::size_t N>
void encode(const std::array<Field<R>, N>& fields, const R& record, std::uint8_t* out) {
    for (const auto& f : fields) f.store(record, out + f.offset);
}

// Reads every field from `in`, which holds at least the layout's size.
template <class R, std::size_t N>
R decode(const std::array<Field<R>, N>& fields, const std::uint8_t* in) {
    R record{};
    for (const auto& f : fields) f.load(record, in + f.offset);
    return record;
}

}  // namespace osv::kvx::layout
