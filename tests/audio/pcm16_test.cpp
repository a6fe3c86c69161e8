// Portable: built and run on Windows too (tests/windows).
#include "audio/pcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<int16_t> normalise(const std::vector<float>& in) {
    std::vector<int16_t> out(in.size(), int16_t{-1});
    pcm16_from_float(in.data(), static_cast<int64_t>(in.size()),
                     pcm16_find_peak(in.data(), static_cast<int64_t>(in.size())), out.data());
    return out;
}

}  // namespace

// Expected values worked out by hand: scale = 32767 / peak in float32, each
// product clamped and truncated toward zero.
TEST(Pcm16, NormalisationTable) {
    struct Case {
        const char* name;
        std::vector<float> in;
        float peak;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {"full scale", {1.0f, -1.0f, 0.5f}, 1.0f, {32767, -32767, 16383}},
        {"half peak", {0.5f, -0.25f, 0.0f}, 0.5f, {32767, -16383, 0}},
        {"below the floor", {0.005f, -0.005f}, 0.01f, {16383, -16383}},
        {"silence", {0.0f, 0.0f, -0.0f}, 0.01f, {0, 0, 0}},
        {"empty", {}, 0.01f, {}},
        {"NaN is silent and ignored by the peak", {kNaN, 0.5f, -0.25f}, 0.5f, {0, 32767, -16383}},
        {"negative peak", {0.25f, -2.0f}, 2.0f, {4095, -32767}},
        {"infinity silences all", {0.5f, kInf, -0.5f}, kInf, {0, 0, 0}},
        {"negative infinity", {-kInf, 0.1f}, kInf, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float peak = pcm16_find_peak(c.in.data(), static_cast<int64_t>(c.in.size()));
        EXPECT_EQ(peak, c.peak);
        EXPECT_EQ(normalise(c.in), c.out);
    }
}

TEST(Pcm16, PeakFloorIsFloat32OneHundredth) {
    const float quiet[] = {0.0099f, -0.0099f};
    EXPECT_EQ(pcm16_find_peak(quiet, 2), 0.01f);
    EXPECT_EQ(pcm16_find_peak(quiet, 0), 0.01f);
    const float nan_only[] = {kNaN, kNaN};
    EXPECT_EQ(pcm16_find_peak(nan_only, 2), 0.01f);
}

// With a peak below the samples' magnitude the products leave the 16-bit range
// and are clamped, including to -32768.
TEST(Pcm16, ClampsOutOfRangeProducts) {
    const float in[] = {1.0f, -1.0f, 0.75f, -0.75f, 0.25f};
    int16_t out[5];
    pcm16_from_float(in, 5, 0.5f, out);
    const int16_t expected[] = {32767, -32768, 32767, -32768, 16383};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// The loudest sample lands at 32767 or, through float32 rounding, 32766,
// whatever the peak.
TEST(Pcm16, LoudestSampleReachesFullScale) {
    for (float p : {0.3f, 0.7f, 0.123456f, 3.0f, 1e6f}) {
        SCOPED_TRACE(p);
        const std::vector<float> in = {p * 0.5f, -p, p * 0.999f};
        const std::vector<int16_t> out = normalise(in);
        EXPECT_TRUE(out[1] == -32767 || out[1] == -32766) << out[1];
        EXPECT_TRUE(out[2] < out[1] * -1 || out[2] == -out[1]) << out[2];
    }
}

// Long inputs take the blocked path of the peak search: the loudest sample
// wins wherever it sits (any lane, the tail after the last full block), a NaN
// anywhere is ignored and an infinity anywhere sticks. The reference is the
// plain one-at-a-time scan.
TEST(Pcm16, PeakOfLongInputsMatchesPlainScan) {
    auto plain = [](const std::vector<float>& in) {
        float peak = 0.01f;
        for (float x : in) {
            if (std::fabs(x) > peak) peak = std::fabs(x);
        }
        return peak;
    };
    for (size_t size : {15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
        for (size_t at = 0; at < size; ++at) {
            for (float loud : {0.9f, -0.9f, kInf, -kInf}) {
                std::vector<float> in(size);
                for (size_t i = 0; i < size; ++i) in[i] = 0.001f * static_cast<float>(i % 7);
                in[at] = loud;
                in[(at + 5) % size] = kNaN;
                if ((at + 5) % size == at) continue;
                SCOPED_TRACE(testing::Message() << size << " " << at << " " << loud);
                EXPECT_EQ(pcm16_find_peak(in.data(), static_cast<int64_t>(size)), plain(in));
            }
        }
    }
}
