// The batch run's reading of "input.usr" on arbitrary bytes against the plain reading of
// the same grammar: the same numbers, to the bit, and the same reason for stopping.
// Every input is read in whole and in small reads with small token limits, so that
// chunks end inside numbers and numbers longer than a chunk are read in pieces.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/input_reader.h"
#include "plain_numbers.h"

using namespace geoidbatch;

namespace {

void expectSameReading(const std::uint8_t* data, std::size_t size, std::size_t readSize, std::size_t tokenLimit,
                       const PlainReading& expected) {
    std::size_t at = 0;
    ChunkReader reader(
        [&](char* buffer, std::size_t wanted) {
            const std::size_t count = std::min(wanted, size - at);
            if (count > 0) std::memcpy(buffer, data + at, count);
            at += count;
            return static_cast<std::int64_t>(count);
        },
        readSize, tokenLimit);
    std::vector<double> numbers;
    InputChunk chunk;
    bool stopped = false;
    while (!stopped && reader.next(chunk)) stopped = readChunkNumbers(chunk, numbers);
    if (stopped == expected.endedAtEnd) std::abort();
    if (numbers.size() != expected.numbers.size()) std::abort();
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        if (std::memcmp(&numbers[k], &expected.numbers[k], sizeof(double)) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PlainReading expected = readPlainly(std::string(reinterpret_cast<const char*>(data), size));
    // All in one read; then reads of one byte with the shortest token limit; then sizes of
    // the input's choosing.
    expectSameReading(data, size, size + 1, std::size_t{64} << 10, expected);
    expectSameReading(data, size, 1, 2, expected);
    expectSameReading(data, size, 5 + size % 11, 3 + size % 17, expected);
    return 0;
}
