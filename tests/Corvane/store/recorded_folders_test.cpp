// Which watched folders lost their catch-up record since Corvane last started corvd: real
// state files in a temp directory, the marks in a real store file reopened for every start,
// as a later run of the application finds them.

#include "store/recorded_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlQuery>
#include <filesystem>

#include "state_files.h"
#include "store/model_container.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Characters SQLite's GLOB and LIKE treat specially, and a quote: the folder is a bound
// value, never part of a pattern.
const QString kOdd = "/w/it's [a]*?%_";

class RecordedFoldersTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string state_ = dir_ / "state/corvane";
    QString store_ = QString::fromStdString(dir_ / "store/default.store");

    void SetUp() override { fs::create_directories(state_); }

    std::string recordOf(const QString& folder) const {
        return common::stateFileFor(state_, folder.toStdString());
    }
    void writeRecord(const QString& folder) const {
        corvtest::writeFile(recordOf(folder), "corvane-inventory 2\n");
    }
    void removeRecord(const QString& folder) const { fs::remove(recordOf(folder)); }

    // One start of corvd by a fresh run of the application: the folders that lost their
    // record, with the marks saved to the store file.
    QStringList start(const QStringList& folders, const QString& stateDirectory = {}) {
        auto made = ModelContainer::create(store_);
        if (auto* error = std::get_if<QString>(&made)) {
            ADD_FAILURE() << error->toStdString();
            return {"(no store)"};
        }
        ModelContainer& container = *std::get<0>(made);
        const QStringList lost = foldersThatLostTheirRecord(
            container, folders, stateDirectory.isNull() ? QString::fromStdString(state_) : stateDirectory);
        EXPECT_TRUE(container.save());
        return lost;
    }
    QStringList marks() {
        auto made = ModelContainer::create(store_);
        if (made.index() != 0) return {"(no store)"};
        QSqlQuery query(std::get<0>(made)->database());
        QStringList keys;
        query.exec("SELECT key FROM Metadata WHERE key LIKE 'recorded:%' ORDER BY key");
        while (query.next()) keys << query.value(0).toString();
        return keys;
    }
};

TEST_F(RecordedFoldersTest, AFolderWithARecordIsMarkedAndStaysQuiet) {
    writeRecord("/w/a");
    writeRecord(kOdd);
    EXPECT_EQ(start({"/w/a", kOdd, "/w/none"}), QStringList());
    EXPECT_EQ(marks(), (QStringList{"recorded:/w/a", "recorded:" + kOdd}));
    EXPECT_EQ(start({"/w/a", kOdd, "/w/none"}), QStringList()) << "a record still there says nothing";
    EXPECT_EQ(marks().size(), 2);
}

// A folder added for the first time, or whose record corvd never wrote, has no mark.
TEST_F(RecordedFoldersTest, AFolderNeverRecordedSaysNothing) {
    EXPECT_EQ(start({"/w/new"}), QStringList());
    EXPECT_EQ(start({"/w/new"}), QStringList());
    EXPECT_EQ(marks(), QStringList());
}

// A folder dropped from the watch list forgets its mark: added again later, its record
// missing is a first run, not a loss.
TEST_F(RecordedFoldersTest, ARemovedFolderDropsItsMark) {
    writeRecord("/w/a");
    writeRecord(kOdd);
    ASSERT_EQ(start({"/w/a", kOdd}), QStringList());
    EXPECT_EQ(start({"/w/a"}), QStringList());
    EXPECT_EQ(marks(), QStringList{"recorded:/w/a"});
    removeRecord(kOdd);
    EXPECT_EQ(start({"/w/a", kOdd}), QStringList());
}

// Without a state folder (no HOME) nothing is looked at, and the marks stay for a start
// that has one.
TEST_F(RecordedFoldersTest, NoStateFolderChangesNothing) {
    writeRecord("/w/a");
    ASSERT_EQ(start({"/w/a"}), QStringList());
    removeRecord("/w/a");
    EXPECT_EQ(start({"/w/a"}, ""), QStringList());
    EXPECT_EQ(marks(), QStringList{"recorded:/w/a"});
    EXPECT_EQ(start({"/w/a"}), QStringList{"/w/a"});
}

// What takes the record's place between two starts. Only a regular file counts: corvd
// does not read a link or a FIFO, and looking must neither follow nor block.
struct Replacement {
    const char* name;
    void (*make)(const std::string& record, const std::string& spare);
    bool lost;
};

void PrintTo(const Replacement& replacement, std::ostream* out) {
    *out << replacement.name;
}

class RecordReplacedTest : public RecordedFoldersTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(RecordReplacedTest, OnlyARegularFileCountsAsTheRecord) {
    for (const QString& folder : {QString("/w/a"), kOdd}) {
        SCOPED_TRACE(folder.toStdString());
        writeRecord(folder);
        ASSERT_EQ(start({folder}), QStringList());
        const std::string record = recordOf(folder);
        const std::string spare = dir_ / "spare";
        corvtest::writeFile(spare, "corvane-inventory 2\n");
        fs::remove(record);
        GetParam().make(record, spare);
        EXPECT_EQ(start({folder}), GetParam().lost ? QStringList{folder} : QStringList());
        // Told once: the run about to start writes a fresh record and the next start marks it.
        EXPECT_EQ(start({folder}), QStringList());
        fs::remove_all(record);
        fs::remove(spare);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, RecordReplacedTest,
    ::testing::Values(
        Replacement{"RewrittenInPlace",
                    [](const std::string& r, const std::string&) { corvtest::writeFile(r); }, false},
        Replacement{"Missing", [](const std::string&, const std::string&) {}, true},
        Replacement{"SymlinkToAFile",
                    [](const std::string& r, const std::string& s) { fs::create_symlink(s, r); }, true},
        Replacement{"DanglingSymlink",
                    [](const std::string& r, const std::string&) { fs::create_symlink("/nonexistent", r); },
                    true},
        Replacement{"Fifo",
                    [](const std::string& r, const std::string&) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); },
                    true},
        Replacement{"Folder", [](const std::string& r, const std::string&) { fs::create_directory(r); },
                    true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace corvane
