// SPDX-License-Identifier: MIT
// A picture's content read from its file as decoders ask for it: the same
// bytes as held in memory, and a file cut short by another program a failure,
// never a crash.
#include "base/error.h"
#include "picture/content.h"
#include "testutil.h"

#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

using picture::Content;
using platform::Error;

// Compares a picture's file, read piece by piece, with the bytes written to it and with the same
// bytes held in memory, then shortens a file under its open reader and tries one of 300 MB. Each
// test writes into its own sandbox and opens through a helper that takes the file's size at that
// moment, so a later resize goes unannounced. The _data slot feeds its sizes, row by row, to the
// comparison.
class ContentTest : public QObject {
    Q_OBJECT
private slots:
    void readsAsHeld_data();
    void readsAsHeld();
    void aFileCutShortFails();
    void wholeStaysWithinTheBudget();
};

namespace {

// The i / 251 term keeps the pattern from repeating after 256 bytes: byte 0 is 0, byte 256 is
// 1793, cut to 1. A read that is off by such a block therefore shows.
QByteArray counting(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

std::shared_ptr<const Content> fileContent(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        qFatal("cannot open %s", qPrintable(path));
    return Content::ofFile(fd, QFileInfo(path).size(), path);
}

} // namespace

void ContentTest::readsAsHeld_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("shorter than a head") << qsizetype(1000);
    QTest::newRow("a head and more") << qsizetype(Content::HeadBytes * 3 + 17);
}

// Heads, reads inside, across and past the end, and the whole, alike from
// the file and from memory.
void ContentTest::readsAsHeld()
{
    QFETCH(qsizetype, size);
    Sandbox sandbox;
    const QByteArray bytes = counting(size);
    const auto file = fileContent(sandbox.write(QStringLiteral("bytes"), bytes));
    const auto held = Content::inMemory(bytes, QStringLiteral("bytes"));
    for (const auto& content : {file, held}) {
        QCOMPARE(content->size(), size);
        QCOMPARE(content->head(), bytes.first(std::min(size, qsizetype(Content::HeadBytes))));
        // For 1000 bytes the offsets are 0, 500, 995, 1000 and 1009, which give 10, 10, 5, 0 and 0
        // bytes. The max keeps an empty file's third offset from being -5.
        for (const qint64 offset :
             {qint64(0), qint64(size / 2), std::max<qint64>(size - 5, 0), qint64(size), qint64(size) + 9})
            QCOMPARE(content->read(offset, 10), bytes.mid(std::min<qint64>(offset, size), 10));
        QCOMPARE(content->whole(), bytes);
    }
}

void ContentTest::aFileCutShortFails()
{
    Sandbox sandbox;
    const QString path = sandbox.write(QStringLiteral("bytes"), counting(200000));
    const auto content = fileContent(path);
    QVERIFY(QFile::resize(path, 100000));
    QCOMPARE(content->read(1000, 10).size(), 10);
    // Bytes 99995 to 99999 still exist, but the size taken at opening promises ten, so a short
    // answer won't do.
    QVERIFY_THROWS_EXCEPTION(Error, content->read(99995, 10));
    QVERIFY_THROWS_EXCEPTION(Error, content->whole());
}

void ContentTest::wholeStaysWithinTheBudget()
{
    Sandbox sandbox;
    const QString path = sandbox.write(QStringLiteral("sparse"));
    QVERIFY(QFile::resize(path, 300LL << 20));
    const auto content = fileContent(path);
    QCOMPARE(content->read((300LL << 20) - 4, 8), QByteArray(4, '\0'));
    try {
        content->whole();
        QFAIL("read whole");
    } catch (const Error& failure) {
        QCOMPARE(failure.message(), QStringLiteral("file too large"));
    }
}

QTEST_GUILESS_MAIN(ContentTest)
#include "tst_content.moc"
