// A voice's own lexicon: the file its configuration's "lexicon" member names,
// beside the model and nowhere else, else the model's path + ".lexicon.tsv";
// a voice copied into a scratch directory with the echo model, and the IPA
// its words become read back through kelvomar_phonemize.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "kelvomar.h"
#include "kelvomar_tts.h"
#include "test_support.h"
#include "voice_test_util.h"

namespace {

const char* const NAME_IPA = "k\xc9\x9blv\xcb\x88om\xc9\x91\xc9\xb9";  // kɛlvˈomɑɹ
const char* const OTHER_IPA =
    "n\xcb\x88"
    "e\xc9\xaa";  // nˈeɪ

class VoiceLexicon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        write_file(model_, read_file(fixture_model("echo")));
        echo_config_ = read_file(fixture_model("echo") + ".json");
        // A file outside the voice's directory, which no name may reach.
        write_file(root_.file("outside.tsv"), std::string("Kelvomar\t/") + OTHER_IPA + "/\n");
    }
    // The configuration with the "lexicon" member (JSON text; "" for none).
    void configure(const std::string& member) {
        std::string config = echo_config_;
        if (!member.empty()) config.insert(config.find('{') + 1, "\"lexicon\": " + member + ",");
        write_file(model_ + ".json", config);
    }
    // The IPA of "Kelvomar" with the voice as loaded, or the load's status.
    std::string said(int* status) {
        kelvomar_voice_params p;
        kelvomar_voice_params_default(&p);
        p.espeak_data_path = ESPEAK_DATA;
        kelvomar_voice* voice = nullptr;
        *status = kelvomar_voice_load(model_.c_str(), &p, &voice);
        if (*status != KELVOMAR_OK) return kelvomar_last_error();
        std::string ipa;
        auto keep = [](const kelvomar_sentence_phonemes* s, void* user) {
            *static_cast<std::string*>(user) = s->ipa;
            return 0;
        };
        EXPECT_EQ(kelvomar_phonemize(voice, "Kelvomar", nullptr, keep, &ipa), KELVOMAR_OK);
        kelvomar_voice_free(voice);
        return ipa;
    }

    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    TempDir root_;
    std::string dir_ = root_.file("voice");
    std::string model_ = file("v.onnx");
    std::string echo_config_;
};

TEST_F(VoiceLexicon, TheConfigurationNamesAFileBesideTheModel) {
    write_file(file("names.tsv"), std::string("Kelvomar\t/") + NAME_IPA + "/\n");
    write_file(model_ + ".lexicon.tsv", std::string("Kelvomar\t/") + OTHER_IPA + "/\n");
    int status = 0;
    configure("\"names.tsv\"");
    EXPECT_EQ(said(&status), NAME_IPA);  // the named file wins over the one beside
    configure("");
    EXPECT_EQ(said(&status), OTHER_IPA);
    for (const char* absent : {"5", "null", "\"\""}) {  // leniently, as the rest
        configure(absent);
        EXPECT_EQ(said(&status), OTHER_IPA) << absent;
    }
}

TEST_F(VoiceLexicon, ANameThatLeadsOutOfTheVoicesDirectoryIsRefused) {
    write_file(file("names.tsv"), std::string("Kelvomar\t/") + NAME_IPA + "/\n");
    const struct {
        std::string member;
        const char* why;  // in the load's detail
    } cases[] = {
        {"\"../outside.tsv\"", "not a file name beside the model"},
        {"\"" + root_.file("outside.tsv") + "\"", "not a file name beside the model"},
        {"\"sub/names.tsv\"", "not a file name beside the model"},
        {"\"..\\\\outside.tsv\"", "not a file name beside the model"},
        {"\"C:outside.tsv\"", "not a file name beside the model"},
        {"\"..\"", "names a directory"},
        {"\"" + std::string(300, 'a') + "\"", "longer than a file name"},
        {"\"missing.tsv\"", "missing.tsv"},  // named, so it must be there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        configure(c.member);
        int status = 0;
        const std::string detail = said(&status);
        EXPECT_EQ(status, KELVOMAR_ERR_CONFIG);
        EXPECT_NE(detail.find(c.why), std::string::npos) << detail;
    }
}

#ifndef _WIN32
TEST_F(VoiceLexicon, ALinkIsFollowedOnlyWithinTheDirectory) {
    write_file(file("names.tsv"), std::string("Kelvomar\t/") + NAME_IPA + "/\n");
    ASSERT_EQ(symlink("names.tsv", file("inside.tsv").c_str()), 0);
    ASSERT_EQ(symlink(root_.file("outside.tsv").c_str(), file("out.tsv").c_str()), 0);
    int status = 0;
    configure("\"inside.tsv\"");
    EXPECT_EQ(said(&status), NAME_IPA);
    configure("\"out.tsv\"");
    const std::string detail = said(&status);
    EXPECT_EQ(status, KELVOMAR_ERR_CONFIG);
    EXPECT_NE(detail.find("out of the voice's directory"), std::string::npos) << detail;
}
#endif

TEST_F(VoiceLexicon, TheSevenFunctionsNeverReadIt) {
    configure("\"../outside.tsv\"");
    EXPECT_EQ(tts_load_model(model_.c_str(), nullptr, ESPEAK_DATA), 0);
    tts_cleanup();
}

}  // namespace
