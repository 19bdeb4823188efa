// check's reader of the child's records, fed what a plugin could write
// into the results pipe: any bytes, in two reads split where the first
// input byte says, with the run's stamp among them wherever it falls.
// Input: the split byte, then the bytes of the pipe.
#include <string>

#include "check.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static const std::string stamp = "0123456789abcdef ";
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    RecordReader reader(stamp);
    Record record;
    bool ended = false;
    for (const std::string &read : {bytes.substr(0, split), bytes.substr(split)}) {
        reader.Add(read);
        while (reader.Next(&record)) {
            // Nothing after an ending record, and no record longer than the
            // limit or of a verdict outside the table.
            FUZZ_CHECK(!ended);
            ended = record.type == Record::kEnding;
            FUZZ_CHECK(record.call.size() <= kMostRecordBytes && record.line.message.size() <= kMostRecordBytes &&
                       record.line.remedy.size() <= kMostRecordBytes);
            FUZZ_CHECK(record.line.mark >= CheckLine::kPassed && record.line.mark <= CheckLine::kWarning);
        }
    }
    return 0;
}
