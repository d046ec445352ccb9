// Where the tool finds its settings at start: the server's public key beside the password in
// the configuration folder, or the file that TARIFA_DB_SERVER_PUBLIC_KEY names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "updater/password_setting.h"

namespace {

namespace fs = std::filesystem;

class ServerKeySetting : public testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tarifa-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        home_ = folder;
        fs::create_directories(home_ / "tarifa2022");
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        ::unsetenv("TARIFA_DB_SERVER_PUBLIC_KEY");
        QCoreApplication::setApplicationName("tarifa2022");
    }
    void TearDown() override {
        ::unsetenv("TARIFA_DB_SERVER_PUBLIC_KEY");
        fs::remove_all(home_);
    }
    std::string write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string inFolder() const { return (home_ / "tarifa2022" / "server-public-key.pem").string(); }

    fs::path home_;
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
