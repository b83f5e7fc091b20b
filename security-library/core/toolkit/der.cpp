/*
 * Writes and reads the DER structures for RSA keys and MD5 signatures. Encoders build from the
 * inside out in scratch buffers, because an element's length comes before its content, and go
 * through appendElement for the header and size limit. Decoders open the outer element with
 * readOuter, then walk its children in order with Children, which rests on the recursive
 * readElementAt. Elements point into the input and own nothing, so the input must outlive them.
 * Decoded integers are copied, and the caller's key is replaced only once the whole structure has
 * been accepted.
 */
#include "security-library/core/toolkit/der.h"

#include <cstring>

#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx::toolkit::der {
namespace {

// Identifier bits: the class sits in the top two, where zero means universal, and 0x20 marks an
// element made of other elements.
constexpr std::uint8_t kUniversal = 0x00, kConstructed = 0x20;
constexpr std::uint32_t kTagInteger = 2, kTagBitString = 3, kTagOctetString = 4, kTagNull = 5, kTagOid = 6,
                        kTagSequence = 16;

// OID contents without tag or length, the form in which equals compares them.
constexpr std::uint8_t kOidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kOidX500Rsa[] = {0x55, 0x08, 0x01, 0x01};
constexpr std::uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};

// Bounds the recursion that nested indefinite-length elements cause, so that hostile nesting
// cannot exhaust the stack.
constexpr int kMaxDepth = 16;

int appendHeader(SecureBytes& out, std::uint8_t leading, std::uint32_t tagNumber, std::size_t length) {
    // This limit also guarantees that two length bytes are enough below.
    if (length > kMaxEncoding) return kOver32K;
    if (tagNumber < 31) {
        out.push_back(static_cast<std::uint8_t>(leading | tagNumber));
    } else {
        // A low field of all ones says that the tag number follows in groups of seven bits.
        out.push_back(static_cast<std::uint8_t>(leading | 0x1F));
        std::uint8_t groups[5];
        int n = 0;
        do {
            // Groups come out lowest first and are written in reverse, with the top bit set on all
            // but the last. Tag 201 gives 0x49 and 0x01, written as 81 49. Five groups cover 32
            // bits.
            groups[n++] = static_cast<std::uint8_t>(tagNumber & 0x7F);
            tagNumber >>= 7;
        } while (tagNumber);
        while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
        out.push_back(groups[0]);
    }
    // DER demands the shortest form of a length: 100 is 64, 200 is 81 C8 and 300 is 82 01 2C.
    if (length < 128) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
    return kOk;
}

int appendSequence(SecureBytes& out, const SecureBytes& content) {
    return appendElement(out, kUniversal | kConstructed, kTagSequence, content.data(), content.size());
}

int appendRsaAlgorithm(SecureBytes& out) {
    SecureBytes algorithm;
    int rc = appendElement(algorithm, kUniversal, kTagOid, kOidRsaEncryption, sizeof kOidRsaEncryption);
    // RSA's parameters are an explicit NULL, not an absent field.
    if (rc == kOk) rc = appendElement(algorithm, kUniversal, kTagNull, nullptr, 0);
    if (rc == kOk) rc = appendSequence(out, algorithm);
    return rc;
}

// Stops at the first failure with the earlier integers already appended, so callers pass a scratch
// buffer.
int appendIntegers(SecureBytes& out, std::initializer_list<const SecureBytes*> values) {
    for (const SecureBytes* v : values)
        if (int rc = appendInteger(out, v->data(), v->size())) return rc;
    return kOk;
}

// Walks the children of a constructed element.
class Children {
  public:
    explicit Children(const Element& parent) : p_(parent.content), end_(parent.content + parent.length) {}
    // The next child, which must have this universal tag.
    int expect(std::uint32_t tagNumber, bool constructed, Element& e) {
        // A missing child counts as malformed input; use optional where it may be absent.
        if (p_ >= end_) return kInputData;
        const std::uint8_t* next;
        if (int rc = readElement(p_, end_, e, next)) return rc;
        if (e.leading != kUniversal || e.tagNumber != tagNumber || e.constructed != constructed)
            return kInputData;
        // Moves on only after the tag has matched, so a refused child is not consumed.
        p_ = next;
        return kOk;
    }
    // Any next child, if there is one.
    int optional(Element& e, bool& present) {
        // When nothing is left, e keeps its old contents, so callers must test present before they
        // look at it.
        present = p_ < end_;
        if (!present) return kOk;
        const std::uint8_t* next;
        if (int rc = readElement(p_, end_, e, next)) return rc;
        p_ = next;
        return kOk;
    }
    // Has to be asked after the last expected child, or extra elements would pass unnoticed.
    bool done() const { return p_ == end_; }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

bool equals(const Element& e, const std::uint8_t* bytes, std::size_t n) {
    return e.length == n && std::memcmp(e.content, bytes, n) == 0;
}

// An INTEGER's value with its leading zero bytes skipped.
int readInteger(Children& children, SecureBytes& out) {
    Element e;
    if (int rc = children.expect(kTagInteger, false, e)) return rc;
    // An INTEGER needs at least one content byte, even for zero.
    if (e.length == 0) return kInputData;
    std::size_t skip = 0;
    while (skip < e.length && e.content[skip] == 0) ++skip;
    // The bytes 00 80 become 80, and zero becomes an empty string, which is what the version
    // checks test for.
    out.assign(e.content + skip, e.content + e.length);
    return kOk;
}

// The whole input must be one element of the given universal tag.
int readOuter(const std::uint8_t* data, std::size_t length, std::uint32_t tagNumber, bool constructed,
              Element& e) {
    if (!data || length == 0) return kInputData;
    const std::uint8_t* next;
    if (int rc = readElement(data, data + length, e, next)) return rc;
    if (e.leading != kUniversal || e.tagNumber != tagNumber || e.constructed != constructed)
        return kInputData;
    // Refuses bytes after the element.
    if (next != data + length) return kInputData;
    return kOk;
}

// AlgorithmIdentifier: the OID, and parameters that may be anything.
int readAlgorithm(Children& children, Element& oid, Element& parameters, bool& hasParameters) {
    Element algorithm;
    if (int rc = children.expect(kTagSequence, true, algorithm)) return rc;
    Children parts(algorithm);
    if (int rc = parts.expect(kTagOid, false, oid)) return rc;
    if (int rc = parts.optional(parameters, hasParameters)) return rc;
    return parts.done() ? kOk : kInputData;
}

// Declared early because this function and skipToEndOfContents call each other.
int readElementAt(const std::uint8_t* p, const std::uint8_t* end, Element& e, const std::uint8_t*& next,
                  int depth);

// Finds the end-of-contents octets of an indefinite-length element.
int skipToEndOfContents(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t*& eoc, int depth) {
    while (true) {
        // The end marker takes two bytes, so running short of them means it is missing.
        if (end - p < 2) return kInputData;
        if (p[0] == 0 && p[1] == 0) {
            eoc = p;
            return kOk;
        }
        Element child;
        const std::uint8_t* next;
        // Children have to be parsed, not searched for two zero bytes, since content may hold
        // zeros too: in 04 02 00 00 00 00 the first pair is data and the second is the marker.
        if (int rc = readElementAt(p, end, child, next, depth + 1)) return rc;
        p = next;
    }
}

int readElementAt(const std::uint8_t* p, const std::uint8_t* end, Element& e, const std::uint8_t*& next,
                  int depth) {
    if (depth > kMaxDepth || p >= end) return kInputData;
    const std::uint8_t first = *p++;
    // Keeps just the class bits; the constructed bit goes into its own field, so callers compare
    // leading with kUniversal alone.
    e.leading = first & 0xC0;
    e.constructed = (first & kConstructed) != 0;
    e.tagNumber = first & 0x1F;
    if (e.tagNumber == 0x1F) {
        std::uint32_t number = 0;
        std::uint8_t b;
        int n = 0;
        do {
            // At most four groups, 28 bits, so number cannot overflow.
            if (p >= end || ++n > 4) return kInputData;
            b = *p++;
            number = (number << 7) | (b & 0x7F);
        } while (b & 0x80);
        e.tagNumber = number;
    }
    if (p >= end) return kInputData;
    const std::uint8_t lengthByte = *p++;
    if (lengthByte == 0x80) {
        // An indefinite length is allowed only on constructed elements, because a primitive's
        // content has no structure in which to find the end.
        if (!e.constructed) return kInputData;
        const std::uint8_t* eoc;
        if (int rc = skipToEndOfContents(p, end, eoc, depth)) return rc;
        e.content = p;
        e.length = static_cast<std::size_t>(eoc - p);
        // The content stops before the marker, and the next element starts after its two bytes.
        next = eoc + 2;
        return kOk;
    }
    std::size_t length;
    // Takes the short form and one or two length bytes, including longer forms than needed, such
    // as 81 05 for 5. Larger length fields are refused.
    if (lengthByte < 0x80) {
        length = lengthByte;
    } else if (lengthByte == 0x81) {
        if (end - p < 1) return kInputData;
        length = p[0];
        p += 1;
    } else if (lengthByte == 0x82) {
        if (end - p < 2) return kInputData;
        length = (std::size_t{p[0]} << 8) | p[1];
        p += 2;
    } else {
        return kInputData;
    }
    // Compares with the bytes left instead of adding to p first, which could form a pointer beyond
    // the buffer.
    if (length > static_cast<std::size_t>(end - p)) return kInputData;
    e.content = p;
    e.length = length;
    next = p + length;
    return kOk;
}

}  // namespace

int readElement(const std::uint8_t* p, const std::uint8_t* end, Element& e, const std::uint8_t*& next) {
    return readElementAt(p, end, e, next, 0);
}

int appendElement(SecureBytes& out, std::uint8_t leading, std::uint32_t tagNumber,
                  const std::uint8_t* content, std::size_t length) {
    if (int rc = appendHeader(out, leading, tagNumber, length)) return rc;
    // Content may be null when length is 0, as for the NULL element.
    if (length) out.insert(out.end(), content, content + length);
    // The header checked this element's content; this checks the whole buffer. On kOver32K the
    // bytes have already been appended, so the caller must discard them.
    return out.size() > kMaxEncoding ? kOver32K : kOk;
}

int appendInteger(SecureBytes& out, const std::uint8_t* value, std::size_t length) {
    while (length && *value == 0) {
        ++value;
        --length;
    }
    SecureBytes content;
    // Keeps the value non-negative and never empty: 80 is written as 02 02 00 80, and zero as 02
    // 01 00.
    if (length == 0 || (value[0] & 0x80)) content.push_back(0);
    if (length) content.insert(content.end(), value, value + length);
    return appendElement(out, kUniversal, kTagInteger, content.data(), content.size());
}

int encodePublicKey(const PublicKeyIntegers& key, SecureBytes& out) {
    // The BIT STRING starts with a byte that counts unused bits in its last byte, zero here
    // because the key fills whole bytes.
    SecureBytes rsaKey, rsaKeySequence, bitString{0}, info;
    int rc = appendIntegers(rsaKey, {&key.modulus, &key.exponent});
    if (rc == kOk) rc = appendSequence(rsaKeySequence, rsaKey);
    if (rc != kOk) return rc;
    bitString.insert(bitString.end(), rsaKeySequence.begin(), rsaKeySequence.end());
    rc = appendRsaAlgorithm(info);
    if (rc == kOk) rc = appendElement(info, kUniversal, kTagBitString, bitString.data(), bitString.size());
    if (rc != kOk) return rc;
    // Cleared this late so that a failure in the inner parts leaves the caller's buffer as it was.
    out.clear();
    return appendSequence(out, info);
}

int encodePrivateKey(const PrivateKeyIntegers& key, SecureBytes& out) {
    static constexpr std::uint8_t kZero = 0;
    SecureBytes rsaKey, rsaKeySequence, info;
    // The version of the inner RSA key; the second zero, further down, is the version of the outer
    // wrapper.
    int rc = appendInteger(rsaKey, &kZero, 1);
    if (rc == kOk)
        rc = appendIntegers(rsaKey, {&key.modulus, &key.publicExponent, &key.privateExponent, &key.prime1,
                                     &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient});
    if (rc == kOk) rc = appendSequence(rsaKeySequence, rsaKey);
    if (rc == kOk) rc = appendInteger(info, &kZero, 1);
    if (rc == kOk) rc = appendRsaAlgorithm(info);
    if (rc == kOk)
        rc = appendElement(info, kUniversal, kTagOctetString, rsaKeySequence.data(), rsaKeySequence.size());
    if (rc != kOk) return rc;
    out.clear();
    return appendSequence(out, info);
}

void encodeMd5DigestInfo(const std::uint8_t digest[16], std::uint8_t out[kMd5DigestInfoSize]) {
    // Only the digest varies, so the rest is fixed: 18 bytes here plus 16 of digest make 34. The
    // second byte, 0x20, counts the 32 bytes after it.
    static constexpr std::uint8_t kPrefix[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    std::memcpy(out, kPrefix, sizeof kPrefix);
    std::memcpy(out + sizeof kPrefix, digest, 16);
}

int decodePublicKey(const std::uint8_t* data, std::size_t length, PublicKeyIntegers& out) {
    Element info, oid, parameters, bitString;
    bool hasParameters;
    if (int rc = readOuter(data, length, kTagSequence, true, info)) return rc;
    Children parts(info);
    if (int rc = readAlgorithm(parts, oid, parameters, hasParameters)) return rc;
    // Reading accepts two OIDs for RSA although encodePublicKey writes just the first. The
    // parameters are parsed but not examined.
    if (!equals(oid, kOidRsaEncryption, sizeof kOidRsaEncryption) &&
        !equals(oid, kOidX500Rsa, sizeof kOidX500Rsa))
        return kWrongKeyInfo;
    if (int rc = parts.expect(kTagBitString, false, bitString)) return rc;
    // The count of unused bits must exist and lie between 0 and 7; the key itself starts one byte
    // later.
    if (!parts.done() || bitString.length < 1 || bitString.content[0] > 7) return kInputData;
    Element rsaKey;
    if (int rc = readOuter(bitString.content + 1, bitString.length - 1, kTagSequence, true, rsaKey))
        return rc;
    Children integers(rsaKey);
    // Filled locally and moved out at the end, so an error halfway leaves the caller's key
    // untouched.
    PublicKeyIntegers key;
    if (int rc = readInteger(integers, key.modulus)) return rc;
    if (int rc = readInteger(integers, key.exponent)) return rc;
    if (!integers.done()) return kInputData;
    out = std::move(key);
    return kOk;
}

int decodePrivateKey(const std::uint8_t* data, std::size_t length, PrivateKeyIntegers& out) {
    Element info, oid, parameters, octets;
    bool hasParameters;
    SecureBytes version;
    if (int rc = readOuter(data, length, kTagSequence, true, info)) return rc;
    Children parts(info);
    if (int rc = readInteger(parts, version)) return rc;
    // Empty means version zero, the only one accepted.
    if (!version.empty()) return kInputData;
    if (int rc = readAlgorithm(parts, oid, parameters, hasParameters)) return rc;
    if (!equals(oid, kOidRsaEncryption, sizeof kOidRsaEncryption)) return kWrongKeyInfo;
    if (int rc = parts.expect(kTagOctetString, false, octets)) return rc;
    // Nothing may follow the key, so an encoding with trailing attributes is refused.
    if (!parts.done()) return kInputData;
    Element rsaKey;
    if (int rc = readOuter(octets.content, octets.length, kTagSequence, true, rsaKey)) return rc;
    Children integers(rsaKey);
    if (int rc = readInteger(integers, version)) return rc;
    if (!version.empty()) return kInputData;
    PrivateKeyIntegers key;
    // This order must match the one encodePrivateKey writes, since INTEGERs carry no names and a
    // swap would go unseen here.
    for (SecureBytes* v : {&key.modulus, &key.publicExponent, &key.privateExponent, &key.prime1, &key.prime2,
                           &key.exponent1, &key.exponent2, &key.coefficient})
        if (int rc = readInteger(integers, *v)) return rc;
    if (!integers.done()) return kInputData;
    out = std::move(key);
    return kOk;
}

int checkMd5DigestInfo(const std::uint8_t* data, std::size_t length, const std::uint8_t digest[16]) {
    Element info, oid, parameters, octets;
    bool hasParameters;
    if (int rc = readOuter(data, length, kTagSequence, true, info)) return rc;
    Children parts(info);
    if (int rc = readAlgorithm(parts, oid, parameters, hasParameters)) return rc;
    if (int rc = parts.expect(kTagOctetString, false, octets)) return rc;
    if (!parts.done()) return kInputData;
    // Tested once the structure has parsed, so malformed data reports kInputData and a different
    // algorithm kSignature.
    if (!equals(oid, kOidMd5, sizeof kOidMd5)) return kSignature;
    if (!hasParameters || parameters.leading != kUniversal || parameters.tagNumber != kTagNull ||
        parameters.constructed || parameters.length != 0)
        return kInputData;
    if (!equals(octets, digest, 16)) return kSignature;
    // The reader takes BER's other forms of a length; a signature must carry
    // the one DER encoding, so that nothing in the block is left to choose.
    std::uint8_t expected[kMd5DigestInfoSize];
    encodeMd5DigestInfo(digest, expected);
    // A length of 32 written as 81 20 gets through the reader but fails here.
    if (length != sizeof expected || std::memcmp(data, expected, length) != 0) return kInputData;
    return kOk;
}

}  // namespace osv::kvx::toolkit::der
