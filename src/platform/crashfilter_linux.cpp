#include "crashfilter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The crash signals stand in for structured exceptions. Everything the handler needs is prepared
// when it is installed: inside the handler only async-signal-safe calls are made.

namespace platform {

namespace {

char g_errorLogPath[4096];
long g_utcOffsetSeconds = 0;
alignas(16) char g_alternateStack[64 * 1024];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The code of the Windows exception that matches the fault; the signal number where none does.
std::uint32_t exceptionCodeFor(int signal, const siginfo_t *info)
{
    const int code = info ? info->si_code : 0;
    switch (signal) {
    case SIGSEGV:
        return 0xc0000005; // access violation
    case SIGILL:
        return code == ILL_PRVOPC ? 0xc0000096 : 0xc000001d; // privileged / illegal instruction
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 0xc0000094;
        case FPE_INTOVF: return 0xc0000095;
        case FPE_FLTDIV: return 0xc000008e;
        case FPE_FLTOVF: return 0xc0000091;
        case FPE_FLTUND: return 0xc0000093;
        case FPE_FLTRES: return 0xc000008f;
        case FPE_FLTINV: return 0xc0000090;
        case FPE_FLTSUB: return 0xc000008c;
        default: break;
        }
        break;
    case SIGBUS:
        if (code == BUS_ADRALN)
            return 0x80000002; // datatype misalignment
        if (code == BUS_ADRERR || code == BUS_OBJERR)
            return 0xc0000006; // in-page error
        break;
    default:
        break;
    }
    return static_cast<std::uint32_t>(signal);
}

char *putNumber(char *out, long value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

char *putText(char *out, const char *text)
{
    while (*text)
        *out++ = *text++;
    return out;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library.
void civilFromDays(long days, long &year, long &month, long &day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthPrime = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthPrime + 2) / 5 + 1;
    month = monthPrime < 10 ? monthPrime + 3 : monthPrime - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void appendEntry(std::uint32_t code)
{
    const long local = static_cast<long>(time(nullptr)) + g_utcOffsetSeconds;
    long days = local / 86400;
    long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long year, month, day;
    civilFromDays(days, year, month, day);

    char entry[96];
    char *out = entry;
    out = putNumber(out, year, 4);
    *out++ = '-';
    out = putNumber(out, month, 2);
    *out++ = '-';
    out = putNumber(out, day, 2);
    *out++ = ' ';
    out = putNumber(out, seconds / 3600, 2);
    *out++ = ':';
    out = putNumber(out, seconds / 60 % 60, 2);
    *out++ = ':';
    out = putNumber(out, seconds % 60, 2);
    out = putText(out, "  SEH: 0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = "0123456789abcdef"[(code >> shift) & 0xf];
    out = putText(out, "\n----\n");

    const int fd = open(g_errorLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t ignored = write(fd, entry, static_cast<size_t>(out - entry));
    (void)ignored;
    close(fd);
}

void crashSignalHandler(int signal, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    appendEntry(exceptionCodeFor(signal, info));
    errno = savedErrno;
    // SA_RESETHAND restored the default action; the re-raised signal ends the process once the
    // handler returns, with the status of the original fault.
    raise(signal);
}

} // namespace

void installCrashFilter(const std::string &errorLogPath)
{
    const size_t length = std::min(errorLogPath.size(), sizeof g_errorLogPath - 1);
    std::memcpy(g_errorLogPath, errorLogPath.data(), length);
    g_errorLogPath[length] = '\0';

    const time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    g_utcOffsetSeconds = local.tm_gmtoff;

    // A stack of its own, so that a stack overflow is recorded as well.
    stack_t stack {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace platform
