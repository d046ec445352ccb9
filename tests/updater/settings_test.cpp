// Where the tool finds its settings at start, in its configuration folder or the environment:
// - the password: the environment variable wins, set even to nothing; else the first line of
//   the file `password`, without its line end; else nothing;
// - the server's public key: the file that TARIFA_DB_SERVER_PUBLIC_KEY names, else
//   `server-public-key.pem` beside the password.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <optional>

#include "updater/password_setting.h"

namespace fs = std::filesystem;

namespace {

// A configuration folder of the test's own, and neither variable set.
class ConfigFolder {
protected:
    void makeFolder() {
        char folder[] = "/tmp/tarifa-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        home_ = folder;
        fs::create_directories(configFolder());
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        ::unsetenv("TARIFA_DB_PASSWORD");
        ::unsetenv("TARIFA_DB_SERVER_PUBLIC_KEY");
    }
    void removeFolder() {
        ::unsetenv("TARIFA_DB_PASSWORD");
        ::unsetenv("TARIFA_DB_SERVER_PUBLIC_KEY");
        fs::remove_all(home_);
    }
    fs::path configFolder() const { return home_ / "tarifa2022"; }
    static std::string write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path home_;
};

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

class PasswordSetting : public testing::TestWithParam<Setting>, protected ConfigFolder {
protected:
    void SetUp() override { makeFolder(); }
    void TearDown() override { removeFolder(); }
};

TEST_P(PasswordSetting, IsReadFromWhereTheSettingSays) {
    const Setting& s = GetParam();
    const fs::path file = configFolder() / "password";
    if (s.file == File::Bytes) write(file, s.bytes);
    if (s.file == File::Directory) fs::create_directories(file);
    if (s.variable) ::setenv("TARIFA_DB_PASSWORD", s.variable->c_str(), 1);
    // Test passwords only: a mismatch may show them.
    EXPECT_EQ(updater::readPasswordSetting(), s.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, PasswordSetting, testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

class ServerKeySetting : public testing::Test, protected ConfigFolder {
protected:
    void SetUp() override { makeFolder(); }
    void TearDown() override { removeFolder(); }
    std::string inFolder() const { return (configFolder() / "server-public-key.pem").string(); }
};

TEST_F(ServerKeySetting, NoFileInTheFolderPinsNoKeyAndNamesWhereItGoes) {
    const wire::PinnedServerKey key = updater::readServerKeySetting();
    EXPECT_EQ(key.path, inFolder());
    EXPECT_FALSE(key.pem);
    EXPECT_EQ(key.readFailure, "");
}

TEST_F(ServerKeySetting, TheFileBesideThePassword) {
    write(inFolder(), "folder pem");
    const wire::PinnedServerKey key = updater::readServerKeySetting();
    EXPECT_EQ(key.path, inFolder());
    EXPECT_EQ(key.pem, "folder pem");
}

TEST_F(ServerKeySetting, TheEnvironmentNamesAnotherFile) {
    write(inFolder(), "folder pem");
    const std::string named = write(home_ / "named.pem", "named pem");
    ::setenv("TARIFA_DB_SERVER_PUBLIC_KEY", named.c_str(), 1);
    const wire::PinnedServerKey key = updater::readServerKeySetting();
    EXPECT_EQ(key.path, named);
    EXPECT_EQ(key.pem, "named pem");
}

TEST_F(ServerKeySetting, ANamedFileThatIsMissingIsAFailure) {
    write(inFolder(), "folder pem");
    const std::string named = (home_ / "missing.pem").string();
    ::setenv("TARIFA_DB_SERVER_PUBLIC_KEY", named.c_str(), 1);
    const wire::PinnedServerKey key = updater::readServerKeySetting();
    EXPECT_EQ(key.path, named);
    EXPECT_FALSE(key.pem);
    EXPECT_EQ(key.readFailure, "No such file or directory");
}

TEST_F(ServerKeySetting, AnEmptyVariableNamesNoFile) {
    write(inFolder(), "folder pem");
    ::setenv("TARIFA_DB_SERVER_PUBLIC_KEY", "", 1);
    EXPECT_EQ(updater::readServerKeySetting().pem, "folder pem");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    // As the tool names its configuration folder (main.cpp).
    application.setApplicationName("tarifa2022");
    return RUN_ALL_TESTS();
}
