/*
 * Turns a slave's width parameter into a shift, and an environment variable into a printed report
 * of percentages. The reporting function drives the second part: it fetches the variable, lets the
 * parser fill a settings object, then prints any warning and the summary from that object's
 * fields. The object lives for that one call, so no state is kept between calls.
 */
#include "pv/bus_slave_settings.h"

#include "framework/util/environment.h"
#include "framework/util/text_utils.h"

#include <cstdlib>
#include <ostream>

namespace pv {

namespace {

const char* const kBlanks = " \t\n";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    // The second search cannot fail, because a non-blank character was already found.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void printFailure(std::ostream& err, const std::string& value) {
    err << "Failed to parse environment variable " << BusSlaveUnalignedSettings::kVariable << ":-\n"
        << "    " << value << "\n";
}

} // namespace

int32_t log2MaxAccessWidth(uint64_t bytes) {
    switch (bytes) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    default:
        return -1;
    }
}

// Starts from the defaults, so nothing of an earlier parse survives, but a malformed item leaves
// the values of the items before it in place. A repeated key is accepted and its last value wins.
// A trailing comma fails, as it leaves an item without "=".
bool BusSlaveUnalignedSettings::parse(const std::string& value) {
    *this = BusSlaveUnalignedSettings();
    if (value.empty()) return true;
    // Needed because a given 100 looks the same as the default.
    bool hostPageGiven = false;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string item =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = trimmed(item.substr(0, equals));
        const std::string number = trimmed(item.substr(equals + 1));
        const vk::UnsignedToken t = vk::parseUnsignedField(number, 0, number.size(), false);
        // Digits only: the conversion underneath would also take a sign.
        if (number.empty() || number[0] < '0' || number[0] > '9') return false;
        // The number must fill the whole field, so "12x" is refused.
        if (!t.ok || t.start != 0 || t.length != number.size()) return false;
        if (key == "percent_aligned_host_page") {
            percentAlignedHostPage = uint32_t(t.value);
            hostPageGiven = true;
        } else if (key == "percent_aligned_1KiB") {
            percentAligned1KiB = uint32_t(t.value);
        } else {
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // With only percent_aligned_1KiB=30, the host page share becomes 70 and the total 100. With
    // only percent_aligned_host_page=60, the total is 60 and the summary shows 40 unaligned.
    if (!hostPageGiven) {
        percentAlignedHostPage = uint32_t(100 - percentAligned1KiB);
        total = 100;
    } else {
        total = int64_t(percentAlignedHostPage) + int64_t(percentAligned1KiB);
    }
    return true;
}

void BusSlaveUnalignedSettings::printSummary(std::ostream& out) const {
    out << kVariable << ":-\n"
        << "    percent_aligned_host_page  = " << percentAlignedHostPage << "\n"
        << "    percent_aligned_1KiB       = " << percentAligned1KiB << "\n"
        << "    percent_unaligned_1KiB     = " << (100 - total) << "\n";
}

void reportBusSlaveUnalignedSetting(std::ostream& out, std::ostream& err) {
    std::string value;
    if (!VLEnvironmentVariables::try_get_env(BusSlaveUnalignedSettings::kVariable, value)) return;
    BusSlaveUnalignedSettings settings;
    if (!settings.parse(value)) {
        printFailure(err, value);
        // abort() does not flush C++ streams, so the message could be lost without this.
        err.flush();
        std::abort();
    }
    if (settings.total > 100) {
        printFailure(err, value);
        err << "Total percentages add up to more than 100!"
            << "    percent_aligned_host_page  = " << settings.percentAlignedHostPage << "\n"
            << "    percent_aligned_1KiB       = " << settings.percentAligned1KiB << "\n";
    }
    settings.printSummary(out);
}

} // namespace pv
