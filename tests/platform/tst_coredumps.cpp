// The client turns its own core dumps off: a crash leaves no core file with
// the passwords it held, and no other process of the user reads its memory.
#include "CoreDumps.h"

#include <QtTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

class TestCoreDumps : public QObject
{
    Q_OBJECT

private slots:
    void turnedOff();
};

void TestCoreDumps::turnedOff()
{
    // In a child of its own, so that this test process stays as it was.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        rlimit some { 1 << 20, RLIM_INFINITY };
        ::setrlimit(RLIMIT_CORE, &some);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const bool off = CoreDumps::turnOff();
        rlimit limit {};
        ::getrlimit(RLIMIT_CORE, &limit);
        const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::_exit(off && limit.rlim_cur == 0 && limit.rlim_max == 0 && dumpable == 0 ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_APPLESS_MAIN(TestCoreDumps)
#include "tst_coredumps.moc"
