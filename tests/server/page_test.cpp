// The page built into the library: every file of src/server/page/ served
// byte for byte under its path, and nothing it loads from anywhere else.
#include <gtest/gtest.h>

#include <dirent.h>

#include <regex>
#include <string>

#include "server/page.h"
#include "test_support.h"

namespace {

TEST(Page, EveryFileIsBuiltInAsItIsWritten) {
    const std::string dir = source_path("src/server/page");
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] == '.') continue;
        ++files;
        const PageFile* f = page_find(("/" + name).c_str());
        ASSERT_NE(f, nullptr) << name << " is not listed in CMakeLists.txt";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->bytes), f->size),
                  read_file(dir + "/" + name))
            << name;
    }
    closedir(d);
    EXPECT_EQ(files, PAGE_FILE_COUNT);
}

TEST(Page, PathsNameTheirFilesAndTypes) {
    const struct {
        const char* path;
        const char* file;  // null: none
        const char* type;
    } cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/?x=1", "/index.html", "text/html; charset=utf-8"},
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/page.js?v=2", "/page.js", "text/javascript; charset=utf-8"},
        {"/page.css", "/page.css", "text/css; charset=utf-8"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"", nullptr, nullptr},
        {"//", nullptr, nullptr},
        {"/page.js/", nullptr, nullptr},
        {"/page", nullptr, nullptr},
        {"/../page.js", nullptr, nullptr},
        {"/index.html.bak", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const PageFile* f = page_find(c.path);
        if (c.file == nullptr) {
            EXPECT_EQ(f, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_STREQ(f->path, c.file);
        EXPECT_STREQ(page_mime_type(*f), c.type);
    }
}

TEST(Page, LoadsNothingButItsOwnFiles) {
    const PageFile* index = page_find("/");
    ASSERT_NE(index, nullptr);
    const std::string html(reinterpret_cast<const char*>(index->bytes), index->size);
    const std::regex reference(R"#((?:src|href)\s*=\s*"([^"]*)")#");
    int references = 0;
    for (std::sregex_iterator i(html.begin(), html.end(), reference), end; i != end; ++i) {
        const std::string target = (*i)[1];
        if (target == "#") continue;  // the download link, set when there is audio
        ++references;
        EXPECT_NE(page_find(target.c_str()), nullptr) << target;
    }
    EXPECT_EQ(references, 3);  // the script, the style sheet and the icon
    // The headers forbid what the files do not use.
    EXPECT_NE(std::string(PAGE_HEADERS).find("default-src 'none'"), std::string::npos);
}

}  // namespace
