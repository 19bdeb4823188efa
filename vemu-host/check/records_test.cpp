// The reader of the child's records, fed as the pipe may give them: in
// pieces, among the plugin's own bytes, cut short.
#include "records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reader gets this same text, and it stands before each record that should count. The case
// that uses S.substr(1) drops only the leading 0, and its B 9 must not be read.
const std::string kStamp = "0123456789abcdef ";

// A record as the cases name it.
std::string Shown(const Record &record)
{
    // A line shows as mark, message, bar, remedy, with a second bar only before a reason that is
    // not empty. "L 0 hello|" thus also asserts that the remedy is empty.
    switch (record.type) {
        case Record::kBegin:
            return "B " + std::to_string(record.row);
        case Record::kCalling:
            return "C " + record.call;
        case Record::kLine:
        case Record::kHeldLine:
            return (record.type == Record::kHeldLine ? "H " : "L ") + std::to_string(record.line.mark) + " " +
                   record.line.message + "|" + record.line.remedy +
                   (record.line.reason.empty() ? "" : "|" + record.line.reason);
        // Only the head "D 0" gives "D alone"; a bare "D" reads as processes left.
        case Record::kDone:
            return record.processes_left ? "D" : "D alone";
        case Record::kRestart:
            return "R";
        case Record::kEnding:
            return "E " + std::to_string(record.ending.kind) + " " + std::to_string(record.ending.signal) + " " +
                   std::to_string(record.ending.exception);
    }
    // No case expects this text, so a type without a label above fails the comparison.
    return "?";
}

struct Case {
    const char *name;
    std::vector<std::string> reads;  // what each read of the pipe gave
    std::vector<std::string> records;
};

// Defined after kStamp and before kCases: the three are initialized in that order, and each copies
// from the one before.
const std::string S = kStamp;

// The numbers after a mark are byte lengths. "L 1 3 4" takes "bad" and then "fix!"; "L 2 16 0 3"
// takes the 16 bytes of "not checked: xyz", no remedy, and "xyz" as the reason. Change a text and
// its length together.
const Case kCases[] = {
    {"whole records in one read",
     {S + "B 5\n" + S + "C 4\nPI()" + S + "L 1 3 4\nbadfix!" + S + "D\n"},
     {"B 5", "C PI()", "L 1 bad|fix!", "D"}},
    {"a stamp split across two reads", {S.substr(0, 5), S.substr(5) + "B 2\n"}, {"B 2"}},
    {"a head split across two reads", {S + "C 3", "\nabc"}, {"C abc"}},
    {"a payload cut short waits for the rest", {S + "L 0 5 0\nhel", "lo" + S + "R\n"}, {"L 0 hello|", "R"}},
    {"a record without its stamp is the plugin's, passed over",
     {"B 1\nC 3\nabc" + S.substr(1) + "B 9\n", "noise" + S + "B 3\n"},
     {"B 3"}},
    {"a stamp within the plugin's bytes starts a record", {"garbage" + S + "B 4\n"}, {"B 4"}},
    {"nothing counts after the end record",
     {S + "E " + std::to_string(Ending::kThreadEnded) + " 0 0\n" + S + "B 7\n", S + "D\n"},
     {"E " + std::to_string(Ending::kThreadEnded) + " 0 0"}},
    {"an ending of no known kind is passed over", {S + "E 999 0 0\n" + S + "D\n"}, {"D"}},
    {"a length past the limit drops what was read", {S + "C 99999999999\nabc" + S + "B 1\n", S + "B 2\n"}, {"B 2"}},
    {"a check not made carries its reason",
     {S + "L 2 16 0 3\nnot checked: xyzxyz" + S + "D\n"},
     {"L 2 not checked: xyz||xyz", "D"}},
    {"a reason past the limit drops what was read", {S + "L 2 1 0 99999999999\nab" + S + "D\n"}, {}},
    {"a mark outside the verdicts is passed over", {S + "L 9 1 1\nab" + S + "D\n"}, {"D"}},
    {"an unknown head after a stamp is passed over", {S + "Q what\n" + S + "D\n"}, {"D"}},
    {"a held line reads as a line does", {S + "H 0 2 0 0\nok" + S + "L 1 2 1 0\nnox\n"}, {"H 0 ok|", "L 1 no|x"}},
    {"done says whether processes are left; anything but 0 may leave some",
     {S + "D 0\n" + S + "D 1\n" + S + "D x\n"},
     {"D alone", "D", "D"}},
};

TEST(RecordReader, DecodesWhatThePipeGives)
{
    for (const Case &c : kCases) {
        // A new reader for each case, since an unfinished record or an end record would carry over
        // into the next.
        RecordReader reader(kStamp);
        std::vector<std::string> got;
        Record record;
        for (const std::string &read : c.reads) {
            reader.Add(read);
            // Drained after each piece, as the runner does, so a record dropped in one read leaves
            // the next read to count.
            while (reader.Next(&record))
                got.push_back(Shown(record));
        }
        // Compares number and order too, and goes on to the remaining cases after a mismatch.
        EXPECT_EQ(got, c.records) << c.name;
    }
}

}  // namespace
