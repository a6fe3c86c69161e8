// Runs every generated model in ONNX Runtime with the engine's input contract
// and checks what comes out. Uses the runtime directly, not the engine, so a
// fault in a model shows up here rather than as a puzzling engine failure.

#include "model_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const float kDefaultScales[3] = {0.667f, 1.0f, 0.8f};

// --- echo models ---------------------------------------------------------

TEST(EchoModel, CarriesIdsLengthAndScalesBack) {
    const std::vector<int64_t> ids = {1, 0, 57, 3, 140, 0, 2};
    const float scales[3] = {0.667f, 1.2f, 0.8f};
    RunResult r = run_model("tests/fixtures/models/echo.onnx", ids, scales);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    const size_t n = ids.size();
    ASSERT_EQ(r.dims, (std::vector<int64_t>{1, 1, static_cast<int64_t>(2 + n + 3)}));
    std::vector<float> expected = {32767.0f, static_cast<float>(n)};
    for (int64_t id : ids) expected.push_back(static_cast<float>(id));
    for (float s : scales) expected.push_back(s * 1000.0f);
    EXPECT_EQ(r.floats, expected);
}

TEST(EchoModel, SingleIdAndOtherScales) {
    const float scales[3] = {0.5f, 2.25f, 0.0f};
    RunResult r = run_model("tests/fixtures/models/echo.onnx", {42}, scales);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.dims, (std::vector<int64_t>{1, 1, 6}));
    EXPECT_EQ(r.floats, (std::vector<float>{32767.0f, 1.0f, 42.0f, 500.0f, 2250.0f, 0.0f}));
}

// The plain echo model has no "sid": the engine's speaker 0 and above must
// then fail in Run, which engine tests may rely on.
TEST(EchoModel, RefusesSid) {
    const int64_t sid = 0;
    RunResult r = run_model("tests/fixtures/models/echo.onnx", {1, 2}, kDefaultScales, &sid);
    EXPECT_NE(r.error, "");
    EXPECT_NE(r.error.find("sid"), std::string::npos) << r.error;
}

TEST(EchoSidModel, SidIsOptionalWithDefaultMinusSeven) {
    const std::vector<int64_t> ids = {1, 9, 2};
    struct Case {
        bool give;
        int64_t sid;
        float expected_last;
    } cases[] = {{false, 0, -7.0f}, {true, 0, 0.0f}, {true, 3, 3.0f}, {true, 904, 904.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.give ? "sid " + std::to_string(c.sid) : std::string("no sid"));
        RunResult r = run_model("tests/fixtures/models/echo_sid.onnx", ids, kDefaultScales,
                                c.give ? &c.sid : nullptr);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.dims, (std::vector<int64_t>{1, 1, 9}));
        std::vector<float> expected = {32767.0f, 3.0f,    1.0f,   9.0f,           2.0f,
                                       667.0f,   1000.0f, 800.0f, c.expected_last};
        EXPECT_EQ(r.floats, expected);
    }
}

// --- fixed waveforms -----------------------------------------------------

TEST(WaveModels, OutputTheirFixedWaveforms) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case {
        const char* name;
        std::vector<int64_t> dims;
        std::vector<float> values;
    } cases[] = {
        {"wave_basic", {1, 1, 3}, {1.0f, -1.0f, 0.5f}},
        {"wave_half", {1, 1, 3}, {0.5f, -0.25f, 0.0f}},
        {"wave_small", {1, 1, 2}, {0.005f, -0.005f}},
        {"wave_zero", {1, 1, 8}, std::vector<float>(8, 0.0f)},
        {"wave_nan", {1, 1, 3}, {nan, 0.5f, -0.25f}},
        {"wave_inf", {1, 1, 3}, {inf, 0.5f, -0.25f}},
        {"wave_empty", {1, 1, 0}, {}},
        {"wave_zero_rows", {1, 0, 3}, {}},
        {"wave_scalar", {}, {0.5f}},
        {"wave_rank1", {3}, {0.25f, -0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_model(std::string("tests/fixtures/models/") + c.name + ".onnx",
                                {1, 20, 2}, kDefaultScales);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        EXPECT_EQ(r.dims, c.dims);
        ASSERT_EQ(r.floats.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            if (std::isnan(c.values[i])) {
                EXPECT_TRUE(std::isnan(r.floats[i])) << "sample " << i;
            } else {
                EXPECT_EQ(r.floats[i], c.values[i]) << "sample " << i;
            }
        }
    }
}

TEST(WaveModels, IntOutputIsInt64) {
    RunResult r = run_model("tests/fixtures/models/wave_int.onnx", {1, 2}, kDefaultScales);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    EXPECT_EQ(r.dims, (std::vector<int64_t>{1, 1, 3}));
    EXPECT_EQ(r.ints, (std::vector<int64_t>{1, 2, 3}));
}

TEST(WaveModels, SecondOfSine) {
    RunResult r = run_model("tests/fixtures/models/wave_second.onnx", {1, 2}, kDefaultScales);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.dims, (std::vector<int64_t>{1, 1, 22050}));
    ASSERT_EQ(r.floats.size(), 22050u);
    float peak = 0.0f;
    for (size_t t = 0; t < r.floats.size(); ++t) {
        double want = 0.25 * std::sin(2.0 * 3.14159265358979323846 * 440.0 *
                                      static_cast<double>(t) / 22050.0);
        ASSERT_NEAR(r.floats[t], want, 1e-3) << "sample " << t;
        peak = std::fmax(peak, std::fabs(r.floats[t]));
    }
    EXPECT_NEAR(peak, 0.25f, 1e-4);
}

TEST(BrokenModels, SessionCreationFails) {
    for (const char* name : {"corrupt", "truncated"}) {
        SCOPED_TRACE(name);
        RunResult r = run_model(std::string("tests/fixtures/models/") + name + ".onnx", {1, 2},
                                kDefaultScales);
        EXPECT_NE(r.error, "");
    }
}

// --- tone voice (test fixture) ------------------------------------------

const char* const kToneVoice = "tests/fixtures/models/tones.onnx";

int64_t tone_samples(float length_scale) {
    float d = std::nearbyint(length_scale * static_cast<float>(0.06 * 22050.0));
    return d < 1.0f ? 1 : static_cast<int64_t>(d);
}

int zero_crossings(const float* x, int64_t n) {
    int crossings = 0;
    for (int64_t i = 1; i < n; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) ++crossings;
    return crossings;
}

TEST(ToneVoice, ToneLengthFollowsLengthScale) {
    const std::vector<int64_t> ids = {1, 40, 0, 90, 2};
    for (float ls : {1.0f, 2.0f, 0.5f, 1.7f, 0.0001f, 0.0f}) {
        SCOPED_TRACE("length_scale " + std::to_string(ls));
        const float scales[3] = {0.667f, ls, 0.8f};
        RunResult r = run_model(kToneVoice, ids, scales);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        const int64_t d = tone_samples(ls);
        EXPECT_EQ(r.dims, (std::vector<int64_t>{1, 1, static_cast<int64_t>(ids.size()) * d}));
    }
}

TEST(ToneVoice, OneToneAtItsPitchPerIdAndSilentPad) {
    const std::vector<int64_t> ids = {1, 40, 0, 90, 2};
    RunResult r = run_model(kToneVoice, ids, kDefaultScales);
    ASSERT_EQ(r.error, "");
    const int64_t d = tone_samples(1.0f);
    ASSERT_EQ(r.floats.size(), ids.size() * d);
    for (size_t k = 0; k < ids.size(); ++k) {
        SCOPED_TRACE("tone " + std::to_string(k) + " id " + std::to_string(ids[k]));
        const float* x = r.floats.data() + k * d;
        float peak = 0.0f;
        for (int64_t i = 0; i < d; ++i) peak = std::fmax(peak, std::fabs(x[i]));
        if (ids[k] == 0) {
            EXPECT_EQ(peak, 0.0f);
            continue;
        }
        EXPECT_GT(peak, 0.45f);
        EXPECT_LE(peak, 0.5f);
        // The fade keeps both ends of a tone near silence.
        EXPECT_LT(std::fabs(x[0]), 0.02f);
        EXPECT_LT(std::fabs(x[d - 1]), 0.02f);
        // Two zero crossings per cycle of 120 Hz + 10 Hz * ID.
        const double hz = 120.0 + 10.0 * static_cast<double>(ids[k]);
        const double expected = 2.0 * hz * static_cast<double>(d) / 22050.0;
        EXPECT_NEAR(zero_crossings(x, d), expected, 3.0);
    }
}

// A single-speaker voice: like the plain echo model it has no "sid", so the
// engine's speaker -1 works and speaker 0 or more fails in Run.
TEST(ToneVoice, IsSingleSpeaker) {
    const int64_t sid = 0;
    RunResult r = run_model(kToneVoice, {1, 33, 2}, kDefaultScales, &sid);
    EXPECT_NE(r.error.find("sid"), std::string::npos) << r.error;
}

TEST(ToneVoice, HighestIdStaysBelowNyquist) {
    // The map's IDs run from 0 up to a few hundred at most; even ID 400
    // gives 4120 Hz, far from 11025 Hz.
    const std::vector<int64_t> ids = {400};
    RunResult r = run_model(kToneVoice, ids, kDefaultScales);
    ASSERT_EQ(r.error, "");
    const int64_t d = tone_samples(1.0f);
    ASSERT_EQ(static_cast<int64_t>(r.floats.size()), d);
    EXPECT_NEAR(zero_crossings(r.floats.data(), d), 2.0 * 4120.0 * d / 22050.0, 3.0);
}

// --- speaking demo voice ---------------------------------------------------

const char* const kSpeechVoice = "voices/demo/demo.onnx";

// IDs of the shared map (tools/make_voices.py, voices/demo/demo.onnx.json) for
// what espeak-ng en-us prints for "Hello world.": həlˈoʊ wˈɜːld.
const std::vector<int64_t> kHelloWorld = {36, 87, 40, 162, 43, 102, 3, 51, 162, 90, 164, 40, 32};
constexpr int64_t kBos = 1, kPad = 0, kEos = 2;

// As the engine frames them: ^ _ p1 _ p2 _ ... pn _ $.
std::vector<int64_t> framed(const std::vector<int64_t>& phonemes) {
    std::vector<int64_t> ids = {kBos, kPad};
    for (int64_t p : phonemes) {
        ids.push_back(p);
        ids.push_back(kPad);
    }
    ids.push_back(kEos);
    return ids;
}

double rms(const float* x, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Lag (in samples, 60 to 400 Hz) of the strongest autocorrelation of the
// loudest 4096 samples: the pitch period where the voice is voiced.
int pitch_period(const std::vector<float>& x) {
    const size_t frame = 4096;
    if (x.size() < frame + 400) return 0;
    size_t best_at = 0;
    double best = -1.0;
    for (size_t at = 0; at + frame < x.size(); at += 512) {
        double e = rms(x.data() + at, frame);
        if (e > best) best = e, best_at = at;
    }
    int best_lag = 0;
    double best_corr = -1e30;
    for (int lag = 22050 / 400; lag <= 22050 / 60; ++lag) {
        double c = 0.0;
        for (size_t i = 0; i + lag < frame; ++i) c += x[best_at + i] * x[best_at + i + lag];
        if (c > best_corr) best_corr = c, best_lag = lag;
    }
    return best_lag;
}

TEST(SpeechVoice, SpeaksForAPlausibleTimeWithSilentEnds) {
    RunResult r = run_model(kSpeechVoice, framed(kHelloWorld), kDefaultScales);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    ASSERT_EQ(r.dims.size(), 3u);
    EXPECT_EQ(r.dims[0], 1);
    EXPECT_EQ(r.dims[1], 1);
    const double seconds = static_cast<double>(r.floats.size()) / 22050.0;
    // espeak-ng itself takes about 0.8 s over these two words.
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.6);
    float peak = 0.0f;
    for (float v : r.floats) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::fmax(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
    // Speech throughout the middle, not one click: most 50 ms stretches of
    // the middle half carry sound.
    const size_t n = r.floats.size(), stretch = 1102;
    int loud = 0, stretches = 0;
    for (size_t at = n / 4; at + stretch <= 3 * n / 4; at += stretch, ++stretches)
        if (rms(r.floats.data() + at, stretch) > 0.02 * peak) ++loud;
    EXPECT_GT(loud, stretches * 2 / 3) << loud << " of " << stretches;
    // The silence before the first phone and after the last is exact.
    const size_t edge = 200;
    EXPECT_EQ(rms(r.floats.data(), edge), 0.0);
    EXPECT_EQ(rms(r.floats.data() + n - edge, edge), 0.0);
}

TEST(SpeechVoice, FramingAndPadsMakeNoSound) {
    // Nothing but the framing symbols and pads: silence, though not empty.
    for (const std::vector<int64_t>& ids :
         {std::vector<int64_t>{kBos, kPad, kEos}, std::vector<int64_t>{kPad, kPad, kPad, kPad},
          std::vector<int64_t>{kBos, kPad, 3, kPad, kEos}}) {
        RunResult r = run_model(kSpeechVoice, ids, kDefaultScales);
        ASSERT_EQ(r.error, "");
        EXPECT_GT(r.floats.size(), 0u);
        EXPECT_EQ(rms(r.floats.data(), r.floats.size()), 0.0);
    }
    // Pads between the phonemes add nothing: the same samples without them.
    std::vector<int64_t> bare = {kBos};
    bare.insert(bare.end(), kHelloWorld.begin(), kHelloWorld.end());
    bare.push_back(kEos);
    RunResult padded = run_model(kSpeechVoice, framed(kHelloWorld), kDefaultScales);
    RunResult unpadded = run_model(kSpeechVoice, bare, kDefaultScales);
    ASSERT_EQ(padded.error, "");
    ASSERT_EQ(unpadded.error, "");
    EXPECT_EQ(padded.floats, unpadded.floats);
}

TEST(SpeechVoice, LengthScaleStretchesTimeButNotPitch) {
    RunResult normal = run_model(kSpeechVoice, framed(kHelloWorld), kDefaultScales);
    ASSERT_EQ(normal.error, "");
    const int period = pitch_period(normal.floats);
    ASSERT_GT(period, 0);
    for (float ls : {2.0f, 0.5f, 1.5f}) {
        SCOPED_TRACE("length_scale " + std::to_string(ls));
        const float scales[3] = {0.667f, ls, 0.8f};
        RunResult r = run_model(kSpeechVoice, framed(kHelloWorld), scales);
        ASSERT_EQ(r.error, "");
        const double ratio =
            static_cast<double>(r.floats.size()) / static_cast<double>(normal.floats.size());
        EXPECT_NEAR(ratio, ls, 0.12 * ls);
        EXPECT_NEAR(pitch_period(r.floats), period, 0.03 * period);
    }
    // Absurd scales are held to 0.1 and 10 rather than asking for no output
    // or for gigabytes; every phone keeps at least one grain.
    struct Extreme {
        float ls;
        double min_ratio, max_ratio;
    };
    for (const Extreme& e :
         {Extreme{1e9f, 9.0, 10.5}, Extreme{-3.0f, 0.1, 0.5}, Extreme{0.0f, 0.1, 0.5}}) {
        SCOPED_TRACE("length_scale " + std::to_string(e.ls));
        const float scales[3] = {0.667f, e.ls, 0.8f};
        RunResult r = run_model(kSpeechVoice, framed(kHelloWorld), scales);
        ASSERT_EQ(r.error, "");
        const double ratio =
            static_cast<double>(r.floats.size()) / static_cast<double>(normal.floats.size());
        EXPECT_GT(ratio, e.min_ratio);
        EXPECT_LT(ratio, e.max_ratio);
    }
}

TEST(SpeechVoice, IdsOutsideTheMapAreSilentNotAFailure) {
    // The engine only gives IDs of the map, but an edited configuration may
    // hold others: they make no sound and do not fail the run.
    RunResult odd = run_model(kSpeechVoice, {kBos, -5, 36, 9999, 87, kEos}, kDefaultScales);
    RunResult plain = run_model(kSpeechVoice, {kBos, 36, 87, kEos}, kDefaultScales);
    ASSERT_EQ(odd.error, "");
    ASSERT_EQ(plain.error, "");
    EXPECT_GT(rms(plain.floats.data(), plain.floats.size()), 0.0);
    EXPECT_EQ(odd.floats, plain.floats);
}

// Frames of one period each: the grains the voice overlap-adds.
constexpr int64_t kSpeechPeriod = 198;

TEST(SpeechVoice, DurationsGiveEveryIdItsPeriodsAndAddUpToTheOutput) {
    const std::vector<std::string> durations = {"durations"};
    const std::vector<int64_t> bare_end = {kBos, 36, 87, 40, kEos};
    struct Case {
        const char* what;
        std::vector<int64_t> ids;
        float length_scale;
        int64_t lengths;  // -1: all
    };
    const std::vector<Case> cases = {
        {"framed", framed(kHelloWorld), 1.0f, -1},
        {"slow", framed(kHelloWorld), 2.0f, -1},
        {"fast", framed(kHelloWorld), 0.5f, -1},
        {"no pads", bare_end, 1.0f, -1},
        {"vowel first", {kBos, 81, 30, kEos}, 1.0f, -1},
        {"only framing", {kBos, kPad, kEos}, 1.0f, -1},
        {"shorter input_lengths", {kBos, 36, 87, 40, 43, kEos}, 1.0f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float scales[3] = {0.667f, c.length_scale, 0.8f};
        RunResult r = run_model(kSpeechVoice, c.ids, scales, nullptr, durations, c.lengths);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.extra.size(), 1u);
        const ModelTensor& d = r.extra[0];
        ASSERT_EQ(d.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        ASSERT_EQ(d.dims, (std::vector<int64_t>{1, static_cast<int64_t>(c.ids.size())}));
        int64_t sum = 0;
        for (int64_t f : d.ints) {
            EXPECT_GE(f, 0);
            sum += f;
        }
        EXPECT_EQ(sum * kSpeechPeriod, static_cast<int64_t>(r.floats.size()));
        const size_t given = c.lengths >= 0 ? static_cast<size_t>(c.lengths) : c.ids.size();
        for (size_t i = 0; i < c.ids.size(); ++i) {
            // Pads, stress marks (ID 162) and IDs past input_lengths take no time.
            if (c.ids[i] == kPad || c.ids[i] == 162 || i >= given) {
                EXPECT_EQ(d.ints[i], 0) << i;
            }
        }
        // The start silence is the first ID's: exact zeros up to where the
        // first phone begins, and its sound within two periods of that.
        const size_t lead = static_cast<size_t>(d.ints[0] * kSpeechPeriod);
        ASSERT_LE(lead, r.floats.size());
        EXPECT_EQ(rms(r.floats.data(), lead), 0.0);
        size_t first = 0;
        while (first < r.floats.size() && r.floats[first] == 0.0f) ++first;
        EXPECT_GE(first, lead);
        if (given > 3) {  // more than the framing: a phone
            EXPECT_LT(first, lead + 2 * kSpeechPeriod);
        }
    }
}

TEST(SpeechVoice, IsSingleSpeaker) {
    const int64_t sid = 0;
    RunResult r = run_model(kSpeechVoice, framed(kHelloWorld), kDefaultScales, &sid);
    EXPECT_NE(r.error.find("sid"), std::string::npos) << r.error;
}

}  // namespace
