// Where the tool's password comes from: the environment variable wins, set even to nothing;
// else the first line of the file in the configuration folder, without its line end; else
// nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <optional>

#include "updater/password_setting.h"

namespace fs = std::filesystem;

namespace {

enum class File { Absent, Bytes, Directory };

struct Setting {
    const char* name;
    std::optional<std::string> variable;  // TARIFA_DB_PASSWORD, unset when nullopt
    File file;
    std::string bytes;  // the file's whole content
    std::string expected;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

const Setting kSettings[] = {
    {"VariableAlone", "from-variable", File::Absent, "", "from-variable"},
    {"VariableBeforeTheFile", "from-variable", File::Bytes, "from-file\n", "from-variable"},
    {"EmptyVariableIsAnEmptyPassword", "", File::Bytes, "from-file\n", ""},
    {"VariableKeepsItsBlanks", " a b ", File::Absent, "", " a b "},
    {"FileWithLineFeed", std::nullopt, File::Bytes, "from-file\n", "from-file"},
    {"FileWithCarriageReturnLineFeed", std::nullopt, File::Bytes, "from-file\r\n", "from-file"},
    {"FileWithoutLineEnd", std::nullopt, File::Bytes, "from-file", "from-file"},
    {"FileOfSeveralLines", std::nullopt, File::Bytes, "first line\r\nsecond\nthird\n", "first line"},
    {"FileKeepsBlanksInItsLine", std::nullopt, File::Bytes, " with blanks \n", " with blanks "},
    {"EmptyFile", std::nullopt, File::Bytes, "", ""},
    {"NoFile", std::nullopt, File::Absent, "", ""},
    // A folder where the file should be cannot be read as one, not even by root.
    {"UnreadableFile", std::nullopt, File::Directory, "", ""},
};

class PasswordSetting : public testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        config_ = fs::temp_directory_path() / ("password-setting-" + std::to_string(::getpid()));
        fs::remove_all(config_);
        fs::create_directories(config_ / "tarifa2022");
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARIFA_DB_PASSWORD");
        fs::remove_all(config_);
    }
    fs::path config_;
};

TEST_P(PasswordSetting, IsReadFromWhereTheSettingSays) {
    const Setting& s = GetParam();
    const fs::path file = config_ / "tarifa2022" / "password";
    if (s.file == File::Bytes) std::ofstream(file, std::ios::binary) << s.bytes;
    if (s.file == File::Directory) fs::create_directories(file);
    if (s.variable) ::setenv("TARIFA_DB_PASSWORD", s.variable->c_str(), 1);
    else ::unsetenv("TARIFA_DB_PASSWORD");
    // Test passwords only: a mismatch may show them.
    EXPECT_EQ(updater::readPasswordSetting(), s.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, PasswordSetting, testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    // As the tool names its configuration folder (main.cpp).
    application.setApplicationName("tarifa2022");
    return RUN_ALL_TESTS();
}
