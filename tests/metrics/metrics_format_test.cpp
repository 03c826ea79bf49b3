// The text of the metrics file from a given state: label values escaped as
// the exposition format says, and the values that are no numbers in its
// spelling. Expected lines are written by hand from the format's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "metrics.h"

namespace {

TEST(MetricsFormat, LabelValuesEscaped)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"radar-1", "radar-1"},
        {"a\"b", "a\\\"b"},
        {"c:\\dir\\", "c:\\\\dir\\\\"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"tab\tstays", "tab\tstays"},
        {"", ""},
        // Well-formed UTF-8 stays (2, 3 and 4 bytes); each byte of an
        // ill-formed sequence becomes U+FFFD (EF BF BD).
        {"Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x93\xA1", "Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x93\xA1"},
        {"\xFF\xFE-st", "\xEF\xBF\xBD\xEF\xBF\xBD-st"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},                                 // a sequence cut by the end
        {"\xE6\x9D\"", "\xEF\xBF\xBD\xEF\xBF\xBD\\\""},                  // cut by a quote, escaped still
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                           // overlong "/"
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong, three bytes
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                           // U+10FFFF itself
        {"\x80x", "\xEF\xBF\xBDx"},                                        // a lone continuation byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
}

bool HasLine(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsFormat, ValuesInTheFormatsSpelling)
{
    METRICS m;
    memset(static_cast<void*>(&m), 0, sizeof m);
    strcpy(m.host, "st\"1");
    strcpy(m.port, "4000");
    m.start_time = 1700000000.25;
    m.registered = true;
    m.level_db = INFINITY; // sums that overflowed
    m.attenuation_db = 10;
    m.level_in_db = 83;
    m.level_out_db = 68;
    m.last_frame_tm = NAN;
    m.frames = UINT64_MAX;
    RUN_COUNTS c = RUN_COUNTS();
    c.windows_dropped[DROP_TIME_BACK] = 7;
    c.programs_started[SWITCH_DIR_OUT] = 3;
    c.switches_not_taken = 2;
    std::string text = FormatMetrics(m, c, 1700000001.5);

    const char* lines[] = {
        "attnwatch_start_time_seconds 1700000000.250",
        "attnwatch_metrics_written_timestamp_seconds 1700000001.500",
        "attnwatch_registered 1",
        "attnwatch_suspended 0",
        "attnwatch_level_db +Inf",
        "attnwatch_attenuation_db 10.00",
        "attnwatch_level_in_threshold_db 83.00",
        "attnwatch_level_out_threshold_db 68.00",
        "attnwatch_last_frame_timestamp_seconds NaN",
        "attnwatch_frames_total 18446744073709551615",
        "attnwatch_windows_dropped_total{cause=\"attenuation\"} 0",
        "attnwatch_windows_dropped_total{cause=\"time_back\"} 7",
        "attnwatch_switch_programs_started_total{direction=\"in\"} 0",
        "attnwatch_switch_programs_started_total{direction=\"out\"} 3",
        "# TYPE attnwatch_frames_total counter",
        "# TYPE attnwatch_level_db gauge",
    };
    for (const char* line : lines)
        EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
    EXPECT_NE(text.find(",host=\"st\\\"1\",port=\"4000\"} 1\n"), std::string::npos) << text;
    const std::string last = "\nattnwatch_switches_not_taken_total 2\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// Each count under its own label value: a value per cause and per
// direction that no other has.
TEST(MetricsFormat, EachCountUnderItsOwnLabel)
{
    METRICS m;
    memset(static_cast<void*>(&m), 0, sizeof m);
    RUN_COUNTS c = RUN_COUNTS();
    c.windows_dropped[DROP_ATTENUATION] = 11;
    c.windows_dropped[DROP_LAYOUT] = 22;
    c.windows_dropped[DROP_TIME_BACK] = 33;
    c.programs_started[SWITCH_DIR_IN] = 44;
    c.programs_started[SWITCH_DIR_OUT] = 55;
    std::string text = FormatMetrics(m, c, 0.0);
    const char* lines[] = {
        "attnwatch_windows_dropped_total{cause=\"attenuation\"} 11",
        "attnwatch_windows_dropped_total{cause=\"layout\"} 22",
        "attnwatch_windows_dropped_total{cause=\"time_back\"} 33",
        "attnwatch_switch_programs_started_total{direction=\"in\"} 44",
        "attnwatch_switch_programs_started_total{direction=\"out\"} 55",
    };
    for (const char* line : lines)
        EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
}

} // namespace
