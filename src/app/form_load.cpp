// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include <QFileInfo>
#include <QSignalBlocker>

void Form1::Form_Load()
{
    module.Init_Refs(*this);
    for (int index = 0; index < 4; ++index)
        Opt_Click(index);
    Dir_HyoziKousin();
    module.Status_Show();
    for (const char16_t* order : {u"ファイル名昇順", u"ファイル名降順", u"時刻　新しい順", u"時刻　古い順"})
        Combo1->addEntry(QString::fromUtf16(order));
    if (listing_ == Listing::AtLoad) {
        // Choosing the first order lists the folder by name, through Combo1_Click.
        Combo1->setListIndex(0);
        return;
    }
    // The selector shows the first order already; listDeferred() lists by
    // it, the folder being read from now on, the tree's subfolders with it,
    // and watched from before it is read.
    const QSignalBlocker quiet(Combo1);
    Combo1->setListIndex(0);
    listingBegun_
        = std::make_unique<platform::ListingAside>(File1->request(false), true, watcher_->watchAside(File1->path()));
}

bool Form1::willList(const QString& path) const
{
    const QFileInfo file(path);
    return file.path() == File1->path() && File1->wouldList(file.fileName());
}

void Form1::showBeforeListing(const QString& path)
{
    List1->addItem(QFileInfo(path).fileName());
    // As a refresh ends, so that the panel counts the entry the list holds.
    writeCountAndStatus();
    List1->setListIndex(0);
}

void Form1::listDeferred()
{
    Combo1_Click();
}

void Form1::startEnded()
{
    listAwaited_ = false;
    letKeysForListGo();
    // What the folder reported meanwhile waited for the list.
    if (hasChangesToFollow())
        followSoon();
}
