// The durations tool on the VITS-sized benchmark model: the model it writes
// speaks the same samples, bit for bit, as the model without the output, and
// its durations add up to the output's length over the decoder's hop.
// Models come from prepare_durations.py, run before this test by ctest (which
// also checks that the generator's own model is the tool's output).

#include "model_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t kHop = 256;  // the benchmark decoder's samples per frame

std::string bench_model(const char* name) {
    return std::string(KELVOMAR_DURATIONS_DIR) + "/" + name;
}

// "Hello world." as the engine frames it for the shared map.
const std::vector<int64_t> kIds = {1, 0,  36, 0,   87, 0,  40, 0,   162, 0,  43, 0,  102, 0, 3,
                                   0, 51, 0,  162, 0,  90, 0,  164, 0,   40, 0,  32, 0,   2};

TEST(DurationsTool, AudioUnchangedAndDurationsAddUpToTheOutput) {
    // prepare_durations.py reports its own failure or skip.
    if (!std::ifstream(bench_model("tooled.onnx")).good()) GTEST_SKIP() << "no models made";
    const std::vector<std::string> durations = {"durations"};
    for (float length_scale : {1.0f, 1.7f, 0.6f}) {
        SCOPED_TRACE("length_scale " + std::to_string(length_scale));
        const float scales[3] = {0.667f, length_scale, 0.8f};
        // Each run in a session of its own: the prior's seeded noise starts
        // from the same state in both.
        RunResult plain = run_model(bench_model("plain.onnx"), kIds, scales);
        RunResult tooled = run_model(bench_model("tooled.onnx"), kIds, scales, nullptr, durations);
        ASSERT_EQ(plain.error, "");
        ASSERT_EQ(tooled.error, "");
        ASSERT_EQ(plain.dims, tooled.dims);
        ASSERT_EQ(plain.floats.size(), tooled.floats.size());
        ASSERT_FALSE(plain.floats.empty());
        EXPECT_EQ(std::memcmp(plain.floats.data(), tooled.floats.data(),
                              plain.floats.size() * sizeof(float)),
                  0);

        ASSERT_EQ(tooled.extra.size(), 1u);
        const ModelTensor& d = tooled.extra[0];
        ASSERT_EQ(d.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        ASSERT_EQ(d.dims, (std::vector<int64_t>{1, static_cast<int64_t>(kIds.size())}));
        int64_t sum = 0;
        for (int64_t f : d.ints) {
            EXPECT_GE(f, 1);  // the duration step gives every ID a frame
            sum += f;
        }
        EXPECT_EQ(sum * kHop, static_cast<int64_t>(tooled.floats.size()));
    }
}

}  // namespace
