#pragma once

// What a benchmark ran on: the CPU model and the flags that matter, the
// compiler and whether it optimised, and the load average at the start.
// Header only, for benchmarks that do not link the bench support library.

#include <QByteArrayList>
#include <QFile>

#include <cstdio>

namespace BenchMachine {

inline void print()
{
    QFile cpu(QStringLiteral("/proc/cpuinfo"));
    QByteArray model = "unknown CPU";
    QByteArray flags;
    if (cpu.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpu.readAll().split('\n')) {
            if (line.startsWith("model name") && model == "unknown CPU")
                model = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("flags") && flags.isEmpty())
                flags = line.mid(line.indexOf(':') + 1).trimmed();
        }
    }
    const QList<QByteArray> wanted { "sse4_2", "avx", "avx2", "avx512f", "aes", "vaes", "pclmulqdq", "sha_ni" };
    QByteArrayList present;
    for (const QByteArray &flag : flags.split(' ')) {
        if (wanted.contains(flag))
            present << flag;
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadavg = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
#ifdef __OPTIMIZE__
    const char *optimised = "optimised";
#else
    const char *optimised = "not optimised";
#endif
    std::printf("CPU: %s (%s)\nbuild: compiler %s, %s\nload average: %s\n", model.constData(),
        present.join(' ').constData(), __VERSION__, optimised, loadavg.constData());
}

// The load average again, for the end of a long run.
inline void printLoad(const char *when)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadavg = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
    std::printf("load average %s: %s\n", when, loadavg.constData());
}

} // namespace BenchMachine
