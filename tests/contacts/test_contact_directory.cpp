// Folders of address books, read again while the program runs when a file in them changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/contact_directory.h"
#include "temp_folder.h"

namespace velmarik::contacts {
namespace {

using namespace std::chrono_literals;
using test::CTempFolder;

// Only a guard against a hang: the reading itself takes milliseconds.
constexpr auto GENEROUS = 30s;

class CDiagnostics {
  public:
    DiagnosticLine Hook() {
        return [this](const std::string& strLine) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(strLine);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

std::string NameOf(const CContactDirectory& directory, const std::string& strNumber) {
    const auto match = directory.Index()->Find(directory.Normalizer().Normalize(strNumber));
    return match ? match->pEntry->contact.strName : std::string();
}

// Waits through readings until the name is the one wanted or the guard runs out.
bool WaitForName(const CContactDirectory& directory, const std::string& strNumber,
                 const std::string& strName) {
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    for (;;) {
        const std::uint64_t nGeneration = directory.Generation();
        if (NameOf(directory, strNumber) == strName) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        directory.WaitForGenerationAfter(nGeneration, 1s);
    }
}

TEST(ContactDirectory, ReadsEveryBookOfAFolderTreeButHiddenOnes) {
    CTempFolder folder;
    folder.Write("work.csv", "Name,Phone\nAnna,040 1234567\n");
    folder.Write("family/mum.vcf", "BEGIN:VCARD\nFN:Mum\nTEL:040 7654321\nEND:VCARD\n");
    folder.Write(".trash/old.vcf", "BEGIN:VCARD\nFN:Old\nTEL:040 1111111\nEND:VCARD\n");
    folder.Write("notes.txt", "Name,Phone\nNot A Book,040 2222222\n");
    CDiagnostics diagnostics;
    CContactDirectory directory({folder.Path().string()}, CNumberNormalizer("DE"),
                                diagnostics.Hook());
    EXPECT_EQ(NameOf(directory, "+49 40 1234567"), "Anna");
    EXPECT_EQ(NameOf(directory, "040 7654321"), "Mum");
    EXPECT_EQ(NameOf(directory, "040 1111111"), "");
    EXPECT_EQ(NameOf(directory, "040 2222222"), "");
    EXPECT_EQ(directory.Index()->NumberCount(), 2u);
    EXPECT_TRUE(diagnostics.Lines().empty());
}

TEST(ContactDirectory, AFileChangedWhileRunningIsReadAgain) {
    CTempFolder folder;
    const std::string strBook =
        folder.Write("book.vcf", "BEGIN:VCARD\nFN:Before\nTEL:040 1234567\nEND:VCARD\n");
    CDiagnostics diagnostics;
    CContactDirectory directory({folder.Path().string()}, CNumberNormalizer("DE"),
                                diagnostics.Hook());
    ASSERT_TRUE(directory.StartWatching());
    ASSERT_EQ(NameOf(directory, "0401234567"), "Before");

    folder.Write("book.vcf", "BEGIN:VCARD\nFN:After\nTEL:040 1234567\nEND:VCARD\n");
    EXPECT_TRUE(WaitForName(directory, "0401234567", "After"));

    folder.Write("more/new.csv", "Name,Phone\nNewcomer,040 7654321\n");
    EXPECT_TRUE(WaitForName(directory, "0407654321", "Newcomer"));

    // Written in place, the same size as before: the change is seen by the write, not the stamp.
    {
        std::ofstream(strBook, std::ios::binary | std::ios::trunc)
            << "BEGIN:VCARD\nFN:Again\nTEL:040 1234567\nEND:VCARD\n";
    }
    EXPECT_TRUE(WaitForName(directory, "0401234567", "Again"));

    std::filesystem::remove(strBook);
    EXPECT_TRUE(WaitForName(directory, "0401234567", ""));
    EXPECT_EQ(NameOf(directory, "0407654321"), "Newcomer");
}

TEST(ContactDirectory, OneDiagnosticPerBadEntryWhenItsFileIsRead) {
    CTempFolder folder;
    folder.Write("bad.csv", "Name,Phone\n,0401\nGood,0402\n");
    folder.Write("good.csv", "Name,Phone\nFine,0403\n");
    CDiagnostics diagnostics;
    CContactDirectory directory({folder.Path().string()}, CNumberNormalizer("DE"),
                                diagnostics.Hook());
    const std::string strBad = (folder.Path() / "bad.csv").string();
    EXPECT_EQ(diagnostics.Lines(),
              std::vector<std::string>{strBad + ":2: a row with numbers but no name"});

    // Another file changes: the bad one is not read again, so it is not told again.
    folder.Write("good.csv", "Name,Phone\nFine,0403\nFiner,0404\n");
    directory.Reload();
    EXPECT_EQ(diagnostics.Lines().size(), 1u);
    EXPECT_EQ(NameOf(directory, "0404"), "Finer");
    EXPECT_EQ(NameOf(directory, "0402"), "Good");
}

TEST(ContactDirectory, AMissingBookIsToldOnceAndReadWhenItAppears) {
    CTempFolder folder;
    const std::string strPath = (folder.Path() / "later.vcf").string();
    CDiagnostics diagnostics;
    CContactDirectory directory({strPath}, CNumberNormalizer("GB"), diagnostics.Hook());
    ASSERT_TRUE(directory.StartWatching());
    directory.Reload();
    ASSERT_EQ(diagnostics.Lines().size(), 1u);
    EXPECT_NE(diagnostics.Lines()[0].find(strPath + ": cannot read"), std::string::npos);

    folder.Write("later.vcf", "BEGIN:VCARD\nFN:Ian\nTEL:020 7946 0018\nEND:VCARD\n");
    EXPECT_TRUE(WaitForName(directory, "02079460018", "Ian"));
}

}  // namespace
}  // namespace velmarik::contacts
