// SPDX-License-Identifier: MIT
#include "platform/desktop.h"

#include "base/error.h"
#include "base/file_names.h"
#include "picture/progress.h"
#include "picture/quick_png.h"
#include "platform/x11_clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QMimeData>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <utility>

namespace platform {

using picture::decodePicture;
using picture::Picture;
using picture::pictureByteLimit;
using picture::quickPng;
using picture::Wait;

namespace {

// One folder name is all the store holds: a file this large is not ours.
constexpr qint64 SettingsSizeLimit = 1 << 20;
// Another writer holds the store for a moment; longer means it is stuck.
constexpr int SettingsLockWaitMs = 1000;
// How long another program may take to hand over the picture it holds. A
// paste may keep the window waiting 2 s at most; the rest is for decoding it,
// which the loader's budgets bound.
constexpr int ClipboardTransferMs = 1500;
// How often a wait for the clipboard's picture asks whether it is still wanted.
constexpr auto WantedPoll = std::chrono::milliseconds(10);

enum class Store { Absent, Usable, Garbage };

QString settingsPath(const QString& application)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + application
        + QStringLiteral(".ini");
}

// Only a regular file is read: opening a FIFO or a device can block for ever.
Store storeAt(const QString& path)
{
    struct stat status;
    if (::stat(encodeFileName(path).constData(), &status) != 0) {
        if (errno == ENOENT)
            return Store::Absent;
        throw Error(QStringLiteral("cannot reach the settings store"));
    }
    if (!S_ISREG(status.st_mode))
        throw Error(QStringLiteral("the settings store is not a regular file"));
    return status.st_size > SettingsSizeLimit ? Store::Garbage : Store::Usable;
}

QSettings openSettings(const QString& path)
{
    return QSettings(path, QSettings::IniFormat);
}

// The folders down to the store's are made as a desktop's settings folders
// are, for the user alone; the lock file goes there before the store does.
void makeFolderFor(const QString& path)
{
    const QString folder = QFileInfo(path).path();
    struct stat status;
    if (::stat(encodeFileName(folder).constData(), &status) == 0)
        return;
    makeFolderFor(folder);
    if (::mkdir(encodeFileName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw Error(QStringLiteral("cannot make the settings folder %1").arg(folder));
}

// The store's own lock is taken for the write; waiting for it here first
// bounds that wait.
void awaitSettingsLock(const QString& path)
{
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(SettingsLockWaitMs))
        throw Error(QStringLiteral("the settings store is locked"));
}

QString settingKey(const QString& section, const QString& key)
{
    return section + u'/' + key;
}

QClipboard& clipboard()
{
    QClipboard* board = QGuiApplication::clipboard();
    if (!board)
        throw Error(QStringLiteral("no clipboard"));
    return *board;
}

// The encoded picture format another program offers, PNG first; empty when it
// offers none.
QString encodedPictureFormat(const QStringList& formats)
{
    if (formats.contains(QStringLiteral("image/png")))
        return QStringLiteral("image/png");
    const auto picture = std::find_if(formats.begin(), formats.end(),
                                      [](const QString& format) { return format.startsWith(QStringLiteral("image/")); });
    return picture == formats.end() ? QString() : *picture;
}

// Another program's picture arrives encoded: decoded here under the loader's
// budgets, a huge one is refused from its header instead of being decoded
// whole first.
QImage decodedFrom(const QByteArray& bytes, const QString& format)
{
    return decodePicture(bytes, QStringLiteral("the clipboard's %1").arg(format));
}

// The pictures put on the clipboard are made on it, one after another. There
// is one clipboard, so one worker serves it.
class OfferWorker : public QThreadPool {
public:
    OfferWorker() { setMaxThreadCount(1); }
};

QThreadPool& offerWorker()
{
    static OfferWorker worker;
    return worker;
}

// A picture on the clipboard, offered to other programs as PNG. Its decode
// and encoding start on a worker as it is put there, so the window's thread,
// which answers their requests, finds them ready or nearly so and is never
// held up by a large picture. Only the offer still on the clipboard is worked
// on: the work for one replaced before it is done stops at its next step.
class PictureOffer : public QMimeData {
public:
    explicit PictureOffer(const Picture& picture)
    {
        made_->decode = picture.decodeWhole();
        offerWorker().start([offered = std::weak_ptr(made_), replaced = replaced_] { make(offered, *replaced); });
    }
    // The decode for an offer replaced stops where it is.
    ~PictureOffer() override { replaced_->stop(); }
    PictureOffer(const PictureOffer&) = delete;
    PictureOffer& operator=(const PictureOffer&) = delete;

    // The picture at its own size once the worker has made it, null when it
    // could not; to be called on any thread, and given up once the wait for
    // it is no longer wanted (picture/progress.h).
    std::function<QImage()> pictureWhenMade() const
    {
        return [made = made_] { return made->picture.get(); };
    }

    // A picture that could not be made is not offered.
    QStringList formats() const override { return made_->png.failed() ? QStringList() : QStringList{pngType()}; }
    bool hasFormat(const QString& type) const override { return type == pngType() && !made_->png.failed(); }

protected:
    QVariant retrieveData(const QString& type, QMetaType as) const override
    {
        if (type == pngType())
            return made_->png.get();
        // Within this program the picture itself serves.
        if (as.id() == QMetaType::QImage)
            return made_->picture.get();
        return {};
    }

private:
    static QString pngType() { return QStringLiteral("image/png"); }

    // A value made on the worker, waited for where it is wanted; a null one
    // when it could not be made.
    template <class Value>
    class Made {
    public:
        void set(Value value)
        {
            const std::lock_guard lock(mutex_);
            value_ = std::move(value);
            done_ = true;
            ready_.notify_all();
        }
        Value get() const
        {
            std::unique_lock lock(mutex_);
            while (!ready_.wait_for(lock, WantedPoll, [this] { return done_; }))
                picture::throwIfCancelled();
            return value_;
        }
        bool failed() const
        {
            const std::lock_guard lock(mutex_);
            return done_ && value_.isNull();
        }

    private:
        mutable std::mutex mutex_;
        mutable std::condition_variable ready_;
        bool done_ = false;
        Value value_;
    };
    // What the worker takes on, then gives back. The worker holds it only
    // while it hands over what it made, so an offer replaced while older work
    // waits takes its picture along.
    struct Products {
        std::function<QImage()> decode;
        Made<QImage> picture;
        Made<QByteArray> png;
    };

    // Out of memory on the worker makes nothing, which is what is then
    // offered.
    template <class Work>
    static auto madeOrNothing(const Work& work) -> decltype(work())
    {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            return {};
        } catch (const picture::Cancelled&) {
            return {};
        }
    }

    // Runs on the worker; whatever is waited for is given, made or null.
    static void make(const std::weak_ptr<Products>& offered, picture::Progress& replaced)
    {
        std::function<QImage()> decode;
        if (const std::shared_ptr<Products> made = offered.lock())
            decode = std::exchange(made->decode, nullptr);
        if (!decode)
            return;
        const picture::ReportingTo reporting(&replaced);
        const QImage whole = madeOrNothing(decode);
        if (const std::shared_ptr<Products> made = offered.lock())
            made->picture.set(whole);
        else
            return;
        const QByteArray png
            = whole.isNull() || offered.expired() ? QByteArray() : madeOrNothing([&] { return quickPng(whole); });
        if (const std::shared_ptr<Products> made = offered.lock())
            made->png.set(png);
    }

    std::shared_ptr<Products> made_ = std::make_shared<Products>();
    std::shared_ptr<picture::Progress> replaced_ = std::make_shared<picture::Progress>();
};

// On X the owner is asked over a connection of the reader's own, away from
// the window's thread, so a slow or silent owner costs no more than the
// transfer may take, and the window's thread not even that.
QImage x11HeldPicture(const Wait& wait)
{
    QImage picture;
    wait([&] {
        X11Clipboard held{QDeadlineTimer(ClipboardTransferMs)};
        const QString format = encodedPictureFormat(held.formats());
        if (!format.isEmpty())
            picture = decodedFrom(held.data(format, pictureByteLimit), format);
    });
    return picture;
}

QImage heldPicture(QClipboard& board, const Wait& wait)
{
    if (board.ownsClipboard()) {
        const auto* offer = dynamic_cast<const PictureOffer*>(board.mimeData());
        if (!offer)
            return board.image();
        QImage picture;
        wait([&, made = offer->pictureWhenMade()] { picture = made(); });
        return picture;
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return x11HeldPicture(wait);
    const QMimeData* offered = board.mimeData();
    const QString format = offered ? encodedPictureFormat(offered->formats()) : QString();
    if (format.isEmpty())
        return board.image();
    const QByteArray bytes = offered->data(format);
    QImage picture;
    wait([&] { picture = decodedFrom(bytes, format); });
    return picture;
}

} // namespace

void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void saveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value)
{
    const QString path = settingsPath(application);
    const Store store = storeAt(path);
    makeFolderFor(path);
    awaitSettingsLock(path);
    if (store == Store::Garbage && !QFile::remove(path))
        throw Error(QStringLiteral("cannot save the setting %1").arg(key));
    QSettings settings = openSettings(path);
    settings.setValue(settingKey(section, key), value);
    settings.sync();
    // A store that held garbage reads back as a format error, yet is written
    // anew all the same; only a store that can't be written has failed.
    if (settings.status() == QSettings::AccessError)
        throw Error(QStringLiteral("cannot save the setting %1").arg(key));
}

QString getSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue)
{
    const QString path = settingsPath(application);
    try {
        if (storeAt(path) != Store::Usable)
            return defaultValue;
    } catch (const Error&) {
        return defaultValue;
    }
    const QVariant value = openSettings(path).value(settingKey(section, key));
    return value.canConvert<QString>() ? value.toString() : defaultValue;
}

void clearClipboard()
{
    clipboard().clear();
}

void setClipboardPicture(const QImage& picture)
{
    setClipboardPicture(Picture(picture));
}

void setClipboardPicture(const Picture& picture)
{
    // The clipboard owns what it is given.
    clipboard().setMimeData(new PictureOffer(picture));
}

void setClipboardText(const QString& text)
{
    clipboard().setText(text);
}

QImage clipboardPicture(const Wait& wait)
{
    QImage picture = heldPicture(clipboard(), wait);
    if (picture.isNull())
        throw Error(QStringLiteral("the clipboard holds no picture"));
    return picture;
}

} // namespace platform
