// SPDX-License-Identifier: MIT
#include "platform/x11_clipboard.h"

#include "base/error.h"
#include "picture/progress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>

namespace platform {

namespace {

// Reads the clipboard through X selections. The constructor connects, makes a window to receive
// content and looks up the atoms. Both public calls then have `converted` ask the owner to put
// content on that window's property, and `takeProperty` reads it off and deletes it, which also
// prompts an owner that sends in parts. Events come through `nextEventType`, against one deadline
// that all calls on the object share.
struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using Owned = std::unique_ptr<Reply, Free>;

// More types than any owner offers; a longer list is refused.
constexpr int TargetLimit = 256;
// How often a wait for the owner asks whether it is still wanted.
constexpr qint64 WantedPollMs = 10;

Error failure(const QString& why)
{
    return Error(QStringLiteral("cannot read the clipboard: %1").arg(why));
}

Error tooLarge(qint64 byteLimit)
{
    return failure(QStringLiteral("it holds more than %1 MiB").arg(double(byteLimit) / (1 << 20)));
}

xcb_screen_t* screenNumbered(xcb_connection_t* connection, int number)
{
    // Stepping past the last screen leaves `rem` at 0, so number 1 on a display with one screen
    // ends in the failure below.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        throw failure(QStringLiteral("the display has no such screen"));
    return screens.data;
}

} // namespace

void X11Clipboard::Disconnect::operator()(xcb_connection_t* connection) const
{
    // Closing the connection also makes the server destroy the window and its property.
    xcb_disconnect(connection);
}

X11Clipboard::X11Clipboard(QDeadlineTimer deadline) : deadline_(deadline)
{
    int screenNumber = 0;
    // xcb_connect returns an object even when it fails, so it is owned before the check and the
    // throw still releases it.
    connection_.reset(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection_.get()))
        throw failure(QStringLiteral("no X display"));
    xcb_connection_t* connection = connection_.get();
    // An unmapped window of our own, for the owner to put the content on.
    window_ = xcb_generate_id(connection);
    // Parts of a long content are announced only by property changes; the owner's answer needs no
    // mask.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screenNumbered(connection, screenNumber)->root, 0, 0,
                      1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    clipboard_ = atom("CLIPBOARD");
    property_ = atom("RUKANTA_CLIPBOARD");
}

X11Clipboard::~X11Clipboard() = default;

X11Clipboard::Atom X11Clipboard::atom(const char* name)
{
    xcb_connection_t* connection = connection_.get();
    // The 0 has the atom made if it does not exist yet, so an unknown format is refused by the
    // owner, not here.
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    if (!reply)
        throw failure(QStringLiteral("the display refused a name"));
    return reply->atom;
}

QStringList X11Clipboard::formats()
{
    xcb_connection_t* connection = connection_.get();
    const Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard_), nullptr));
    if (!owner || owner->owner == XCB_NONE || !converted(atom("TARGETS")))
        return {};
    Atom type = 0;
    const std::optional<QByteArray> list = takeProperty(&type, TargetLimit * qint64(sizeof(Atom)));
    if (!list)
        throw failure(QStringLiteral("it offers more than %1 types").arg(TargetLimit));
    const auto* targets = reinterpret_cast<const Atom*>(list->constData());
    const qsizetype count = list->size() / qsizetype(sizeof(Atom));
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (qsizetype i = 0; i < count; ++i)
        names.push_back(xcb_get_atom_name(connection, targets[i]));
    QStringList formats;
    for (const xcb_get_atom_name_cookie_t name : names) {
        const Owned<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, name, nullptr));
        if (reply)
            formats.append(
                QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
    }
    return formats;
}

QByteArray X11Clipboard::data(const QString& format, qint64 byteLimit)
{
    if (!converted(atom(format.toLatin1().constData())))
        throw failure(QStringLiteral("the owner refused %1").arg(format));
    Atom type = 0;
    std::optional<QByteArray> content = takeProperty(&type, byteLimit);
    if (!content)
        throw tooLarge(byteLimit);
    if (type != atom("INCR"))
        return *content;
    // Sent in parts: each is put on the property after the last was taken
    // off it, and an empty part ends them.
    content->clear();
    for (;;) {
        Atom changed = 0;
        if (nextEventType(&changed) != XCB_PROPERTY_NOTIFY || changed != property_)
            continue;
        const std::optional<QByteArray> part = takeProperty(&type, byteLimit - content->size());
        if (!part)
            throw tooLarge(byteLimit);
        if (part->isEmpty())
            return *content;
        content->append(*part);
    }
}

// Asks the owner to put the content in `target` on our window; false when it
// says it can't.
bool X11Clipboard::converted(Atom target)
{
    xcb_connection_t* connection = connection_.get();
    // Clears what a failed take may have left, such as content over its limit.
    xcb_delete_property(connection, window_, property_);
    xcb_convert_selection(connection, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    Atom answered = 0;
    // This also drops the property change that came with an INCR announcement, which `data` would
    // otherwise take for the first part.
    while (nextEventType(&answered) != XCB_SELECTION_NOTIFY) { }
    // A refusal names no property.
    return answered == property_;
}

// Waits for the next event on our window, until the deadline. For a changed
// property (the new value only) and an answer to a request the property
// named comes back too.
std::uint8_t X11Clipboard::nextEventType(Atom* property)
{
    xcb_connection_t* connection = connection_.get();
    xcb_flush(connection);
    for (;;) {
        const Owned<xcb_generic_event_t> event(xcb_poll_for_event(connection));
        if (event) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* answer = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
                if (answer->requestor != window_)
                    continue;
                *property = answer->property;
                return type;
            }
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                *property = change->state == XCB_PROPERTY_NEW_VALUE ? change->atom : XCB_NONE;
            }
            return type;
        }
        if (xcb_connection_has_error(connection))
            throw failure(QStringLiteral("the display closed the connection"));
        if (deadline_.hasExpired())
            throw failure(QStringLiteral("its owner did not answer in time"));
        picture::throwIfCancelled();
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, int(std::clamp<qint64>(deadline_.remainingTime(), 1, WantedPollMs)));
    }
}

// Takes the content off our window's property, up to `byteLimit` bytes;
// none when it holds more. `type` is set to what the owner says it is.
std::optional<QByteArray> X11Clipboard::takeProperty(Atom* type, qint64 byteLimit)
{
    xcb_connection_t* connection = connection_.get();
    const std::uint32_t words = std::uint32_t(std::max<qint64>(0, byteLimit) / 4 + 1);
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    if (!reply)
        throw failure(QStringLiteral("the display refused its content"));
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->bytes_after > 0 || length > byteLimit)
        return std::nullopt;
    *type = reply->type;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

} // namespace platform
