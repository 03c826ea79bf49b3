// The entry formats of the four channel logs, on standard output and in the
// channel's file.
#include <string>

#include "log_test_support.h"

namespace {

// Runs each channel's log call twice, once with its stream unset and once with it open on a file,
// and checks the entry's exact text both times. A table drives it: a row pairs a call with the
// stream variable it writes through, the file name and the text expected after the time. Calls
// come in pairs, with a null last argument, which must print as n/a, and with a real one.
struct Format {
    void (*write)();
    // The address of the global stream, not its value, so that the test can open and reset the
    // stream the call itself uses.
    FILE** stream;
    const char* live;
    const char* rest; // the entry after "[time] "
};

// What follows a category starts in one column for both kinds of a table.
const Format formats[] = {
    {[] { Cmd232Msg("ATZ", nullptr); }, &Rs232LogFile, "rs232.log", "RS232 COMMAND. \nATZ <n/a>\n\n"},
    {[] { Cmd232Msg("ATZ", "COM1"); }, &Rs232LogFile, "rs232.log", "RS232 COMMAND. \nATZ <COM1>\n\n"},
    {[] { Ans232Msg("OK", nullptr); }, &Rs232LogFile, "rs232.log", "RS232 ANSWER.  \nOK <n/a>\n\n"},
    {[] { Ans232Msg("OK", "COM1"); }, &Rs232LogFile, "rs232.log", "RS232 ANSWER.  \nOK <COM1>\n\n"},
    {[] { EvtNetMsg("Link up", nullptr); }, &NetworkLogFile, "netsrv.log", "NETWORK.\nLink up <n/a>\n\n"},
    {[] { EvtNetMsg("Link up", "eth0"); }, &NetworkLogFile, "netsrv.log", "NETWORK.\nLink up <eth0>\n\n"},
    {[] { CtlCmdMsg("START", nullptr); }, &ControlLogFile, "srvctrl.log", "SERVER COMMAND.  from n/a\nSTART\n\n"},
    {[] { CtlCmdMsg("START", "10.0.0.5"); }, &ControlLogFile, "srvctrl.log", "SERVER COMMAND.  from 10.0.0.5\nSTART\n\n"},
    {[] { CtlAnsMsg("DONE", nullptr); }, &ControlLogFile, "srvctrl.log", "SERVER ANSWER.   to n/a\nDONE\n\n"},
    {[] { CtlAnsMsg("DONE", "10.0.0.5"); }, &ControlLogFile, "srvctrl.log", "SERVER ANSWER.   to 10.0.0.5\nDONE\n\n"},
    {[] { EvtInfMsg("Scan begun", nullptr); }, &ServerLogFile, "rdsrv.log", "SERVER MESSAGE. \nScan begun <n/a>\n\n"},
    {[] { EvtInfMsg("Scan begun", "rdsrv"); }, &ServerLogFile, "rdsrv.log", "SERVER MESSAGE. \nScan begun <rdsrv>\n\n"},
};

using ChannelFormat = LogTest;

TEST_F(ChannelFormat, EachOperationWritesItsEntry)
{
    for (bool toFile : {false, true}) {
        for (const Format& f : formats) {
            SCOPED_TRACE(std::string(toFile ? "file: " : "stdout: ") + f.rest);
            // Taken before the write; with the time read after it, this bounds the stamp the entry
            // may carry.
            time_t t0 = time(nullptr);
            std::string text;
            if (toFile) {
                *f.stream = OpenLog(f.live);
                ASSERT_NE(*f.stream, nullptr);
                BeginCapture();
                f.write();
                std::string printed = EndCapture();
                EXPECT_EQ(printed, ""); // nothing on standard output while a file is open
                // Closing flushes the buffered entry, so it must come before the file is read.
                fclose(*f.stream);
                *f.stream = nullptr;
                text = ReadFrom(Path(f.live));
                // Rows share file names, four of them rs232.log, so each starts without the last
                // one's file.
                remove(Path(f.live).c_str());
            } else {
                BeginCapture();
                f.write();
                text = EndCapture();
            }
            EXPECT_TRUE(IsEntry(text, t0, time(nullptr), f.rest));
        }
    }
    // With each live file removed above, a name still listed is a file no row expected.
    EXPECT_TRUE(Listing().empty());
}

} // namespace
