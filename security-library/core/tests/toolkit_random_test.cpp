// The MD5 random generator through its toolkit object, checked against a
// small model of its rules built on OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

Bytes md5Of(const Bytes& m) {
    Bytes d(16);
    unsigned int len = 0;
    EVP_Digest(m.data(), m.size(), d.data(), &len, EVP_md5(), nullptr);
    return d;
}

// The generator's rules, written out plainly: seed material accumulates in a
// message; a draw after seeding re-keys S from its digest.
struct Model {
    bool fresh = false;
    int warmUp = 2;
    Bytes s = Bytes(16, 0), o = Bytes(16, 0), i = Bytes(16, 0);
    std::size_t left = 0;
    Bytes pending;

    static void add(Bytes& t, const Bytes& a) {
        unsigned carry = 0;
        for (int k = 15; k >= 0; --k) {
            unsigned v = t[k] + a[k] + carry;
            t[k] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
    }
    void seed(const Bytes& b) {
        if (warmUp == 2) {
            i = md5Of({});
            i[15] |= 1;
        }
        if (warmUp > 0) --warmUp;
        if (warmUp == 0 && !fresh) pending.insert(pending.end(), s.begin(), s.end());
        pending.insert(pending.end(), b.begin(), b.end());
        fresh = true;
    }
    Bytes draw(std::size_t c) {
        if (fresh) {
            fresh = false;
            left = 0;
            s = md5Of(pending);
            pending.clear();
        }
        Bytes out;
        while (out.size() < c) {
            if (left == 0) {
                o = md5Of(s);
                Bytes one(16, 0);
                one[15] = 1;
                add(s, warmUp == 0 ? i : one);
                left = 16;
            }
            out.push_back(o[16 - left]);
            --left;
        }
        return out;
    }
};

tk::AlgorithmObject newGenerator() {
    tk::AlgorithmObject r;
    EXPECT_EQ(r.create(InfoMD5Random), 0);
    EXPECT_EQ(CryptoRandomInit(r.get(), CryptoChooser), 0);
    return r;
}

Bytes draw(const tk::AlgorithmObject& r, std::size_t n) {
    Bytes out(n);
    EXPECT_EQ(CryptoGenerateRandomBytes(r.get(), out.data(), static_cast<unsigned>(n)), 0);
    return out;
}

void seed(const tk::AlgorithmObject& r, const Bytes& b) {
    EXPECT_EQ(CryptoRandomUpdate(r.get(), b.data(), static_cast<unsigned>(b.size())), 0);
}

}  // namespace

TEST(Md5Random, FirstBlockAfterOneSeedingIsTheDigestOfTheSeedDigest) {
    auto r = newGenerator();
    seed(r, bytesOf("abc"));
    // S = MD5("abc"); the first block is MD5(S).
    EXPECT_EQ(draw(r, 16), md5Of(md5Of(bytesOf("abc"))));
    // Before the warm-up is over S advances by one.
    Bytes s = md5Of(bytesOf("abc"));
    Model::add(s, fromHex("00000000000000000000000000000001"));
    EXPECT_EQ(draw(r, 16), md5Of(s));

    // Once warmed up (second seeding) S advances by I = MD5("") with its
    // lowest bit set, as a 128-bit big-endian number.
    auto w = newGenerator();
    seed(w, bytesOf("a"));
    seed(w, bytesOf("b"));
    s = md5Of(bytesOf("ab"));
    EXPECT_EQ(draw(w, 16), md5Of(s));
    Model::add(s, fromHex("d41d8cd98f00b204e9800998ecf8427f"));
    EXPECT_EQ(draw(w, 16), md5Of(s));
}

TEST(Md5Random, FollowsTheModelThroughSeedingsAndDraws) {
    struct Step {
        bool isSeed;
        std::size_t n;
    };
    const std::vector<std::vector<Step>> scripts = {
        // the kernel's start: six seedings before the first draw
        {{true, 12},
         {true, 24},
         {true, 321},
         {true, 8192},
         {true, 4},
         {true, 442},
         {false, 255},
         {false, 20}},
        // draws before any seeding, single seeding, odd-sized draws
        {{false, 5}, {true, 1}, {false, 10}, {false, 7}, {true, 3}, {false, 40}},
        // seeding between partial draws throws away the rest of the block
        {{true, 16},
         {true, 16},
         {false, 10},
         {true, 2},
         {false, 10},
         {false, 0},
         {false, 33},
         {true, 0},
         {false, 1}},
    };
    std::uint32_t salt = 1;
    for (const auto& script : scripts) {
        auto r = newGenerator();
        Model model;
        for (const Step& step : script) {
            if (step.isSeed) {
                const Bytes b = patternBytes(step.n, salt++);
                seed(r, b);
                model.seed(b);
            } else {
                ASSERT_EQ(draw(r, step.n), model.draw(step.n));
            }
        }
    }
}

TEST(Md5Random, SameSeedsGiveSameStreamWhateverTheDrawSizes) {
    auto a = newGenerator(), b = newGenerator();
    for (auto* g : {&a, &b}) {
        seed(*g, bytesOf("first"));
        seed(*g, bytesOf("second"));
    }
    Bytes joined = draw(a, 16);
    const Bytes more = draw(a, 16);
    joined.insert(joined.end(), more.begin(), more.end());
    EXPECT_EQ(joined, draw(b, 32));
}

TEST(Md5Random, SeedingDiscardsTheUnusedRestOfTheBlock) {
    auto a = newGenerator(), b = newGenerator();
    for (auto* g : {&a, &b}) {
        seed(*g, bytesOf("one"));
        seed(*g, bytesOf("two"));
    }
    const Bytes first = draw(a, 16);  // the whole block
    draw(b, 10);
    seed(a, bytesOf("x"));
    seed(b, bytesOf("x"));
    const Bytes afterA = draw(a, 16);
    const Bytes afterB = draw(b, 16);
    // b drew 10 bytes of the same block; the 6 it left never show up, and the
    // stream after the seeding is the same as a's, which drew the whole block.
    EXPECT_EQ(afterA, afterB);
    const Bytes unused(first.begin() + 10, first.end());
    EXPECT_EQ(std::search(afterB.begin(), afterB.end(), unused.begin(), unused.end()), afterB.end());
}

TEST(Md5Random, SystemEntropyChangesTheStream) {
    auto a = newGenerator(), b = newGenerator();
    for (auto* g : {&a, &b}) seed(*g, bytesOf("same"));
    ASSERT_EQ(CryptoRandomUpdateFromSystem(a.get()), 0);
    EXPECT_NE(draw(a, 32), draw(b, 32));
}

TEST(Md5Random, CallsOnAnUnreadyObjectFail) {
    tk::AlgorithmObject r;
    ASSERT_EQ(r.create(InfoMD5Random), 0);
    std::uint8_t out[4];
    EXPECT_EQ(CryptoGenerateRandomBytes(r.get(), out, 4), tk::kNotInitialised);
    EXPECT_EQ(CryptoRandomUpdate(r.get(), out, 4), tk::kNotInitialised);
    EXPECT_EQ(CryptoRandomUpdateFromSystem(r.get()), tk::kNotInitialised);
    tk::AlgorithmObject md5;
    ASSERT_EQ(md5.create(InfoMD5), 0);
    EXPECT_EQ(CryptoRandomInit(md5.get(), CryptoChooser), tk::kNotOffered);
}
