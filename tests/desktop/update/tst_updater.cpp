#include "app/base/configsettings.h"
#include "app/base/translations.h"
#include "desktop/common/desktopresources.h"
#include "crypto/crypto.h"
#include "desktop/update/updatefeed.h"
#include "desktop/update/updatenotification.h"
#include "desktop/update/updater.h"
#include "desktop/update/updateunpacker.h"
#include "testutil_updatesite.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The whole road of an update against a local site: check, download, verification,
// unpacking and the exit code of the hand-over, and every way it must fail without touching
// the installed program.
class TstUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    Translations m_translations;
    crypto::SigningKeyPair m_keys;
    UpdateSite_Test m_site;

    QString path(const QString& rel) const { return m_tmp.filePath(rel); }
    QString site(const QString& rel) const { return path(QStringLiteral("site/") + rel); }

    void python(const QString& script)
    {
        QProcess p;
        p.setWorkingDirectory(path(QStringLiteral("site")));
        p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    QByteArray contents(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The signature of an entry under the test's release key, or another key.
    QString signEntry(const QString& version, qint64 length, const QString& sha, const QByteArray& secretKey) const
    {
        UpdateOffer offer;
        offer.version = version;
        offer.length = length;
        offer.sha256 = sha;
        return QString::fromLatin1(crypto::sign(UpdateFeed::statement(offer, UpdateSite::archiveMarker()), secretKey).toBase64());
    }

    // The feed offering version with the archive at urlPath; digest and signature of the
    // named site file unless given.
    void writeFeed(const QString& version, const QString& base, const QString& urlPath, const QString& archive,
                   QString sha = QString(), QString signature = QString())
    {
        const QByteArray data = contents(site(archive));
        if (sha.isNull())
            sha = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        if (signature.isNull())
            signature = signEntry(version, data.size(), sha, m_keys.secretKey);
        QFile f(site(QStringLiteral("appcast_linux.xml")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral(
                    "<?xml version=\"1.0\"?>\n<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                    "<channel><item><enclosure url=\"%1/files/nusk-win_x32.zip\" sparkle:shortVersionString=\"99\" sha256=\"00\"/>"
                    "</item><item><title>x</title><enclosure url=\"%1/%2\" sparkle:shortVersionString=\"%3\""
                    " sha256=\"%4\" length=\"%5\" signature=\"%6\"/></item></channel></rss>\n")
                    .arg(base, urlPath, version.toHtmlEscaped(), sha, QString::number(data.size()), signature)
                    .toUtf8());
    }

    void setBase(const QString& base)
    {
        ConfigSettings cs;
        cs->setValue(UpdateSite::baseUrlKey(), base);
        cs->remove(QStringLiteral("update/skip"));
    }

    // A fresh install folder with the running program in it.
    QString installDir(const QString& name)
    {
        const QString dir = path(QStringLiteral("install/") + name);
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/nusk"));
        f.open(QIODevice::WriteOnly);
        f.write("old program");
        return dir;
    }

    // The local site offering 9.9.9 as good.zip below urlDir, and a fresh install folder.
    QString offerGoodZip(const QString& name, const QString& urlDir = QStringLiteral("files"))
    {
        setBase(m_site.baseUrl());
        writeFeed(QStringLiteral("9.9.9"), m_site.baseUrl(), urlDir + QStringLiteral("/good.zip?") + marker(), QStringLiteral("good.zip"));
        return installDir(name);
    }

    void prepare(Updater& updater, const QString& dir)
    {
        updater.setInstallDirectory(dir);
        updater.setProgramName(QStringLiteral("nusk"));
        updater.setPublicKey(m_keys.publicKey);
        updater.setTransferTimeout(1500);
        updater.setHandOverDelay(10);
    }

    // Asks for the offered update and downloads it in the program's own event loop, which
    // ends with the hand-over (exit code 40); `program` waits in update/, executable.
    // Callers check QTest::currentTestFailed().
    void installOffered(const QString& dir, const QByteArray& program)
    {
        Updater updater;
        prepare(updater, dir);
        updater.queryUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.state(), int(Updater::StateUpdateAvailable), 10000);
        updater.download();
        QCOMPARE(runEventLoop(), 40);
        QCOMPARE(contents(dir + QStringLiteral("/update/nusk")), program);
        QVERIFY(QFileInfo(dir + QStringLiteral("/update/nusk")).isExecutable());
    }

    // The program's own event loop, as main() runs it; its result is the exit code.
    static int runEventLoop()
    {
        QObject guard;
        QTimer::singleShot(20000, &guard, [] { QCoreApplication::exit(-1); });
        return QCoreApplication::exec();
    }

    static QString marker() { return QStringLiteral("nusk-9.9.9-") + UpdateSite::archiveMarker(); }

    QString m_certFile;
    QString m_certKeyFile;

    // Makes a certificate for 127.0.0.1 once and has this process trust it.
    bool trustLoopbackCertificate()
    {
        if (!m_certFile.isEmpty())
            return true;
        if (!QSslSocket::supportsSsl() || !makeLoopbackCertificate(path(QString()), &m_certFile, &m_certKeyFile)) {
            m_certFile.clear();
            return false;
        }
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        auto certs = conf.caCertificates();
        certs << QSslCertificate::fromPath(m_certFile);
        conf.setCaCertificates(certs);
        QSslConfiguration::setDefaultConfiguration(conf);
        return true;
    }

    // The test's release key as openssl reads it (PKCS#8 around the 32-byte seed), readable by
    // its owner only.
    bool writeReleaseKey(const QString& keyFile)
    {
        const QByteArray der = QByteArray::fromHex("302e020100300506032b657004220420") + m_keys.secretKey.left(32);
        QFile f(keyFile);
        return f.open(QIODevice::WriteOnly)
            && f.write("-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n") > 0
            && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // A program folder as a build leaves it, with the public key compiled in; empty on failure.
    QString releaseProgramFolder(const QByteArray& program)
    {
        const QString bin = path(QStringLiteral("release/bin"));
        auto write = [](const QString& file, const QByteArray& data) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
        };
        const bool made = QDir().mkpath(bin + QStringLiteral("/themes")) && QDir().mkpath(bin + QStringLiteral("/licenses"))
            && write(bin + QStringLiteral("/nusk"), program)
            && QFile::setPermissions(bin + QStringLiteral("/nusk"), QFile::permissions(bin + QStringLiteral("/nusk")) | QFile::ExeOwner)
            && write(bin + QStringLiteral("/themes/DarkTheme.qml"), "theme") && write(bin + QStringLiteral("/licenses/qtbase.txt"), "licence");
        return made ? bin : QString();
    }

    // Runs the release script; its exit code, what it said on stderr in *said.
    static int runRelease(const QString& script, const QString& keyFile, const QString& out, const QString& bin, QString* said)
    {
        QProcess release;
        release.start(script, {QStringLiteral("-k"), keyFile, QStringLiteral("-v"), QStringLiteral("9.9.9"), QStringLiteral("-o"), out, bin});
        if (!release.waitForFinished(30000))
            return -1;
        *said = QString::fromLocal8Bit(release.readAllStandardError());
        return release.exitStatus() == QProcess::NormalExit ? release.exitCode() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        initDesktopResources();
        QVERIFY(crypto::initialize());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion(QStringLiteral("0.5.18"));
        m_translations.install(QLocale(QStringLiteral("en_US")));
        m_keys = crypto::generateSigningKeyPair();
        QDir().mkpath(path(QStringLiteral("site")));
        python(QStringLiteral(
            "import zipfile, stat, tarfile, io\n"
            "def exe(z, name, data):\n"
            "    zi = zipfile.ZipInfo(name); zi.external_attr = (stat.S_IFREG | 0o755) << 16; z.writestr(zi, data)\n"
            "with zipfile.ZipFile('good.zip', 'w') as z:\n"
            "    exe(z, 'nusk/nusk', 'new program'); z.writestr('nusk/lib/libx.so', 'lib')\n"
            "with zipfile.ZipFile('evil.zip', 'w') as z:\n"
            "    exe(z, 'nusk/nusk', 'new'); z.writestr('nusk/../../evil', 'x')\n"
            "with zipfile.ZipFile('link.zip', 'w') as z:\n"
            "    exe(z, 'nusk', 'new'); zi = zipfile.ZipInfo('etc'); zi.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
            "    z.writestr(zi, '/etc')\n"
            "with zipfile.ZipFile('large.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    exe(z, 'nusk/nusk', 'new'); z.writestr('nusk/data.bin', bytes(3000000))\n"
            "with zipfile.ZipFile('rootprog.zip', 'w') as z:\n"
            "    exe(z, 'nusk', 'new'); z.writestr('README', 'r')\n"
            "    for d in 'abcdefgh': z.writestr(d + '/x', d)\n"
            "with zipfile.ZipFile('beside.zip', 'w') as z:\n"
            "    exe(z, 'nusk/nusk', 'new'); z.writestr('README', 'r')\n"
            "with zipfile.ZipFile('noprog.zip', 'w') as z:\n"
            "    z.writestr('readme.txt', 'no program here')\n"
            "with tarfile.open('good.tar.gz', 'w:gz') as t:\n"
            "    data = b'new program'; ti = tarfile.TarInfo('nusk'); ti.size = len(data); ti.mode = 0o644\n"
            "    t.addfile(ti, io.BytesIO(data))\n"
            "open('changelog.html', 'w').write('<h1>Notes</h1><p>Faster <b>copies</b>.</p><ul><li>one</li><li>&lt;b&gt;two&lt;/b&gt;</li></ul><img src=\"http://198.51.100.1/x.png\">')\n"));
        QVERIFY(m_site.start(site(QString())));
    }

    void goodUpdateHandsOverWithExitCode40()
    {
        // The marker of this platform's build rides in the query; the site serves by path.
        const QString dir = offerGoodZip(QStringLiteral("good"));
        QDir().mkpath(dir + QStringLiteral("/update/stale"));   // left by an earlier attempt

        Updater updater;
        prepare(updater, dir);
        UpdateNotification banner;
        wireUpdateBanner(&updater, &banner);
        QSignalSpy available(&updater, &Updater::updateAvailable);
        updater.queryUpdate();
        QCOMPARE(updater.state(), int(Updater::StateQuerying));
        QTRY_COMPARE(updater.state(), int(Updater::StateUpdateAvailable));
        QCOMPARE(available.count(), 1);
        QVERIFY(!banner.isHidden());
        QCOMPARE(banner.text(), QStringLiteral("nusk 9.9.9 is available."));
        QTRY_VERIFY(updater.ui().changelog->toPlainText().startsWith(QStringLiteral("Notes\nFaster copies.\n\u2022 one\n\u2022 <b>two</b>")));

        updater.download();
        QCOMPARE(updater.state(), int(Updater::StateDownloading));
        QCOMPARE(runEventLoop(), 40);
        QCOMPARE(contents(dir + QStringLiteral("/update/nusk")), QByteArray("new program"));
        QVERIFY(QFileInfo(dir + QStringLiteral("/update/nusk")).isExecutable());
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/update/lib/libx.so")));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/update/stale")));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/update.zip")));
        QCOMPARE(contents(dir + QStringLiteral("/nusk")), QByteArray("old program"));
        QVERIFY(banner.isHidden());   // the dialog closed with the hand-over
    }

    void failuresLeaveTheProgramIntact_data()
    {
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("sha");        // null: the archive's own
        QTest::addColumn<QString>("signature");  // null: a valid one
        QTest::addColumn<QString>("message");
        const QString zero(64, QLatin1Char('0'));
        QTest::newRow("wrong digest") << "files/good.zip" << "good.zip" << zero << QString() << "does not match the checksum";
        QTest::newRow("truncated") << "trunc/good.zip" << "good.zip" << QString() << QString() << "Failed to";
        QTest::newRow("dot-dot entry") << "files/evil.zip" << "evil.zip" << QString() << QString() << "unsafe entry name";
        QTest::newRow("symlink entry") << "files/link.zip" << "link.zip" << QString() << QString() << "is a link";
        QTest::newRow("no program") << "files/noprog.zip" << "noprog.zip" << QString() << QString() << "holds no program";
        QTest::newRow("stalled server") << "stall/good.zip" << "good.zip" << QString() << QString() << "stopped answering";
        QTest::newRow("empty download") << "empty/good.zip" << "good.zip" << QString() << QString() << "checksum";
    }
    void failuresLeaveTheProgramIntact()
    {
        QFETCH(QString, urlPath);
        QFETCH(QString, archive);
        QFETCH(QString, sha);
        QFETCH(QString, signature);
        QFETCH(QString, message);
        const QString dir = installDir(QString::fromLatin1(QTest::currentDataTag()));
        setBase(m_site.baseUrl());
        writeFeed(QStringLiteral("9.9.9"), m_site.baseUrl(), urlPath + QLatin1Char('?') + marker(), archive, sha, signature);

        Updater updater;
        prepare(updater, dir);
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateUpdateAvailable));
        updater.download();
        QTRY_COMPARE_WITH_TIMEOUT(updater.state(), int(Updater::StateError), 10000);
        QVERIFY2(updater.ui().errorLabel->text().contains(message), qPrintable(updater.ui().errorLabel->text()));
        QCOMPARE(updater.ui().errorLabel->textFormat(), Qt::PlainText);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"nusk"});
        QCOMPARE(contents(dir + QStringLiteral("/nusk")), QByteArray("old program"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("install/evil"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("evil"))));
    }

    // A write that fails half-way (here: the file size limit) fails the unpacking and leaves
    // no partial "update" behind.
    void unpackingFailsOnAFailedWrite()
    {
        const QString target = path(QStringLiteral("unpack/update"));
        QDir().mkpath(target + QStringLiteral("/old"));
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 1000000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool ok = UpdateUnpacker::unpack(site(QStringLiteral("large.zip")), target, QStringLiteral("nusk"), &error);
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QStringLiteral("cannot write")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(UpdateUnpacker::unpack(site(QStringLiteral("large.zip")), target, QStringLiteral("nusk"), &error));
        QCOMPARE(QFileInfo(target + QStringLiteral("/data.bin")).size(), qint64(3000000));
    }

    // Only a folder that stands alone in the archive's root is taken for the program folder;
    // beside other entries, folders are unpacked as they are and nothing is left out. (The
    // root lists its entries in no fixed order, so "the first one" would pick at random.)
    void unpackingTakesALoneFolderOnly()
    {
        const QString target = path(QStringLiteral("unpack/root"));
        QString error;
        QVERIFY2(UpdateUnpacker::unpack(site(QStringLiteral("rootprog.zip")), target, QStringLiteral("nusk"), &error), qPrintable(error));
        QCOMPARE(contents(target + QStringLiteral("/nusk")), QByteArray("new"));
        QCOMPARE(contents(target + QStringLiteral("/README")), QByteArray("r"));
        for (const char d : QByteArray("abcdefgh"))
            QCOMPARE(contents(target + QLatin1Char('/') + QLatin1Char(d) + QStringLiteral("/x")), QByteArray(1, d));

        QVERIFY(!UpdateUnpacker::unpack(site(QStringLiteral("beside.zip")), target, QStringLiteral("nusk"), &error));
        QVERIFY2(error.contains(QStringLiteral("holds no program")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(target));

        QVERIFY(UpdateUnpacker::unpack(site(QStringLiteral("good.zip")), target, QStringLiteral("nusk"), &error));
        QCOMPARE(contents(target + QStringLiteral("/nusk")), QByteArray("new program"));
    }

    // One download at a time: neither the schedule nor a second press starts another.
    void oneDownloadAtATime()
    {
        const QString dir = offerGoodZip(QStringLiteral("busy"), QStringLiteral("stall"));
        Updater updater;
        prepare(updater, dir);
        updater.setTransferTimeout(3000);
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateUpdateAvailable));
        updater.download();
        QCOMPARE(updater.state(), int(Updater::StateDownloading));
        {
            ConfigSettings cs;
            cs->setValue(QStringLiteral("update/lastquery"), QStringLiteral("2000-01-01T00:00:00"));
        }
        updater.autoQueryUpdate();
        updater.download();
        QCOMPARE(updater.state(), int(Updater::StateDownloading));
        QTRY_COMPARE_WITH_TIMEOUT(updater.state(), int(Updater::StateError), 10000);
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/update.zip")));
    }

    // Offers that are not taken: insecure site or archive address, no signature while the
    // build has a key, a malformed digest; and a version that is text, shown as text.
    void offersThatAreRefused()
    {
        const QString dir = installDir(QStringLiteral("refused"));
        Updater updater;
        prepare(updater, dir);

        setBase(QStringLiteral("http://198.51.100.7/nusk"));
        updater.queryUpdate();
        QCOMPARE(updater.state(), int(Updater::StateError));
        QVERIFY(updater.ui().errorLabel->text().contains(QStringLiteral("HTTPS")));

        setBase(m_site.baseUrl());
        writeFeed(QStringLiteral("9.9.9"), QStringLiteral("http://198.51.100.7"), QStringLiteral("files/good.zip?") + marker(),
                  QStringLiteral("good.zip"));
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateError));
        QVERIFY(updater.ui().errorLabel->text().contains(QStringLiteral("HTTPS")));

        // Signatures that do not vouch for this entry: none, garbage, another key's, and the
        // release key's for an older version (a signed old archive offered as a new one).
        const QByteArray good = contents(site(QStringLiteral("good.zip")));
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(good, QCryptographicHash::Sha256).toHex());
        const QStringList signatures{QStringLiteral(""), QString::fromLatin1(QByteArray(64, 'x').toBase64()),
                                     signEntry(QStringLiteral("9.9.9"), good.size(), sha, crypto::generateSigningKeyPair().secretKey),
                                     signEntry(QStringLiteral("0.6.0"), good.size(), sha, m_keys.secretKey)};
        for (const QString& signature : signatures) {
            writeFeed(QStringLiteral("9.9.9"), m_site.baseUrl(), QStringLiteral("files/good.zip?") + marker(),
                      QStringLiteral("good.zip"), QString(), signature);
            updater.queryUpdate();
            QTRY_COMPARE(updater.state(), int(Updater::StateError));
            QVERIFY(updater.ui().errorLabel->text().contains(QStringLiteral("no valid signature")));
        }

        writeFeed(QStringLiteral("9.9.9"), m_site.baseUrl(), QStringLiteral("files/good.zip?") + marker(),
                  QStringLiteral("good.zip"), QStringLiteral(" ") + QString(64, QLatin1Char('a')));
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateError));

        writeFeed(QStringLiteral("9.9<b>bold</b>"), m_site.baseUrl(), QStringLiteral("files/good.zip?") + marker(), QStringLiteral("good.zip"));
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateUpdateAvailable));
        QCOMPARE(updater.ui().updateVersionLabel->textFormat(), Qt::PlainText);
        QVERIFY(updater.ui().updateVersionLabel->text().contains(QStringLiteral("<b>bold</b>")));

        // Equal version: nothing to offer.
        writeFeed(QStringLiteral("0.5.18"), m_site.baseUrl(), QStringLiteral("files/good.zip?") + marker(), QStringLiteral("good.zip"));
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateNoUpdate));
    }

    // Automatic checks honour "update/checkinterval" and "update/lastquery".
    void scheduleFollowsIntervalAndLastQuery()
    {
        setBase(m_site.baseUrl());
        writeFeed(QStringLiteral("0.5.18"), m_site.baseUrl(), QStringLiteral("files/good.zip?") + marker(), QStringLiteral("good.zip"));
        auto tick = [](const QVariant& interval, const QString& lastQuery) {
            {
                ConfigSettings cs;
                cs->setValue(QStringLiteral("update/checkinterval"), interval);
                cs->setValue(QStringLiteral("update/lastquery"), lastQuery);
            }
            Updater updater;
            updater.autoQueryUpdate();
            return updater.state();
        };
        const QString twoHoursAgo = QDateTime::currentDateTime().addSecs(-7200).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        QCOMPARE(tick(0, QString()), int(Updater::StateIdle));
        QCOMPARE(tick(QStringLiteral("often"), QString()), int(Updater::StateIdle));
        QCOMPARE(tick(28800, twoHoursAgo), int(Updater::StateIdle));
        QCOMPARE(tick(3600, twoHoursAgo), int(Updater::StateQuerying));
        QCOMPARE(tick(28800, QStringLiteral("yesterday")), int(Updater::StateQuerying));
        ConfigSettings cs;
        cs->remove(QStringLiteral("update/checkinterval"));
    }

    void httpsSiteWithTrustedCertificate()
    {
        if (!trustLoopbackCertificate())
            QSKIP("no TLS support in this Qt build, or openssl is missing");
        UpdateSite_Test tls;
        QVERIFY(tls.start(site(QString()), m_certFile, m_certKeyFile));

        const QString dir = installDir(QStringLiteral("tls"));
        setBase(tls.baseUrl());
        writeFeed(QStringLiteral("9.9.9"), tls.baseUrl(), QStringLiteral("files/good.tar.gz?") + marker(),
                  QStringLiteral("good.tar.gz"));
        installOffered(dir, QByteArray("new program"));   // recorded without x, executable
    }

    // A build without a release key tells of the newer version and where to get it, but
    // neither downloads nor installs it, however it is asked to.
    void buildWithoutKeyInstallsNothing()
    {
        const QString dir = offerGoodZip(QStringLiteral("keyless"));
        Updater updater;
        prepare(updater, dir);
        updater.setPublicKey(QByteArray());
        QSignalSpy available(&updater, &Updater::updateAvailable);
        updater.queryUpdate();
        QTRY_COMPARE(updater.state(), int(Updater::StateUpdateAvailable));
        QCOMPARE(available.count(), 1);
        QVERIFY(updater.ui().updateButton->isHidden());
        QVERIFY(!updater.ui().homepageButton->isHidden());
        const QString where = m_site.baseUrl() + QStringLiteral("/#download");
        QVERIFY2(updater.ui().updateVersionLabel->text().contains(where), qPrintable(updater.ui().updateVersionLabel->text()));

        updater.download();
        QCOMPARE(updater.state(), int(Updater::StateError));
        QVERIFY(updater.ui().errorLabel->text().contains(where));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"nusk"});
    }

    // What scripts/release.sh makes from a program folder, served over HTTPS, installs in a
    // build with the key it was signed with and is not offered by a build with another.
    void releaseScriptOutputInstallsOnlyWithItsKey()
    {
        if (!trustLoopbackCertificate())
            QSKIP("no TLS support in this Qt build, or openssl is missing");
        const QString keyFile = path(QStringLiteral("release-key.pem"));
        QVERIFY(writeReleaseKey(keyFile));
        const QByteArray program = "new program " + m_keys.publicKey.toBase64();
        const QString bin = releaseProgramFolder(program);
        QVERIFY(!bin.isEmpty());

        const QString out = path(QStringLiteral("release/out"));
        QString said;
        QVERIFY2(runRelease(QStringLiteral(NUSK_SOURCE_DIR "/scripts/release.sh"), keyFile, out, bin, &said) == 0, qPrintable(said));

        UpdateSite_Test tls;
        QVERIFY(tls.start(out, m_certFile, m_certKeyFile));
        setBase(tls.baseUrl());

        const QString refused = installDir(QStringLiteral("release-other-key"));
        Updater other;
        prepare(other, refused);
        other.setPublicKey(crypto::generateSigningKeyPair().publicKey);
        other.queryUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(other.state(), int(Updater::StateError), 10000);
        QVERIFY(other.ui().errorLabel->text().contains(QStringLiteral("no valid signature")));

        const QString dir = installDir(QStringLiteral("release"));
        installOffered(dir, program);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(contents(dir + QStringLiteral("/update/themes/DarkTheme.qml")), QByteArray("theme"));
        QCOMPARE(contents(dir + QStringLiteral("/update/licenses/qtbase.txt")), QByteArray("licence"));
        QCOMPARE(QDir(refused).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"nusk"});
    }

    // The release key signs nothing when someone else could have it or swap it: a key with
    // another name inside the repository (a hard link), a key inside the repository when the
    // script is started through a link from elsewhere, and a key in or below a folder others
    // may write or own. The same key in a folder of its owner's signs.
    void releaseScriptRefusesAKeyOthersCouldReachOrSwap()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is missing");
        const QString bin = releaseProgramFolder("new program " + m_keys.publicKey.toBase64());
        QVERIFY(!bin.isEmpty());
        // A repository of the test's own, with the script in it.
        const QString repo = path(QStringLiteral("release-repo"));
        const QString script = repo + QStringLiteral("/scripts/release.sh");
        QVERIFY(QDir().mkpath(repo + QStringLiteral("/scripts")));
        QVERIFY(QFile::copy(QStringLiteral(NUSK_SOURCE_DIR "/scripts/release.sh"), script));
        const auto mode = [](const QString& file, mode_t bits) { return ::chmod(QFile::encodeName(file).constData(), bits) == 0; };
        const auto folder = [this](const QString& rel) {
            QDir().mkpath(path(rel));
            return path(rel);
        };

        const QString privateKey = folder(QStringLiteral("release-keys")) + QStringLiteral("/release.pem");
        QVERIFY(writeReleaseKey(privateKey));
        QVERIFY(::link(QFile::encodeName(privateKey).constData(), QFile::encodeName(repo + QStringLiteral("/linked.pem")).constData()) == 0);
        const QString insideKey = repo + QStringLiteral("/inside.pem");
        QVERIFY(writeReleaseKey(insideKey));
        const QString startedElsewhere = folder(QStringLiteral("release-elsewhere/bin")) + QStringLiteral("/release.sh");
        QVERIFY(QFile::link(script, startedElsewhere));
        const QString openFolder = folder(QStringLiteral("release-open"));
        QVERIFY(mode(openFolder, 0757) && writeReleaseKey(openFolder + QStringLiteral("/release.pem")));
        const QString belowOpen = folder(QStringLiteral("release-open-above/inner"));
        QVERIFY(mode(path(QStringLiteral("release-open-above")), 0775) && writeReleaseKey(belowOpen + QStringLiteral("/release.pem")));
        const QString foreignFolder = folder(QStringLiteral("release-foreign"));
        // Another account than the one running the test, whichever that is (root, or "nobody").
        const bool canChown = ::chown(QFile::encodeName(foreignFolder).constData(), ::geteuid() + 1, ::getegid() + 1) == 0;

        struct Case
        {
            QString what;
            QString script;
            QString key;
            QString reason;
        };
        QList<Case> cases{
            {QStringLiteral("hard link inside the repository"), script, privateKey, QStringLiteral("inside the repository")},
            {QStringLiteral("started through a link"), startedElsewhere, insideKey, QStringLiteral("inside the repository")},
            {QStringLiteral("in a folder others may write"), script, openFolder + QStringLiteral("/release.pem"),
             QStringLiteral("which others may write")},
            {QStringLiteral("below a folder others may write"), script, belowOpen + QStringLiteral("/release.pem"),
             QStringLiteral("which others may write")},
        };
        if (canChown) {
            QVERIFY(writeReleaseKey(foreignFolder + QStringLiteral("/release.pem")));
            cases.append({QStringLiteral("in a folder of another account"), script, foreignFolder + QStringLiteral("/release.pem"),
                          QStringLiteral("belongs to another account")});
        }
        QStringList signedWith;
        for (const Case& c : cases) {
            const QString out = path(QStringLiteral("release-refused"));
            QString said;
            if (runRelease(c.script, c.key, out, bin, &said) == 0 || QDir(out).exists())
                signedWith.append(c.what);
            else
                QVERIFY2(said.contains(c.reason), qPrintable(c.what + QStringLiteral(": ") + said));
        }
        QVERIFY2(signedWith.isEmpty(), qPrintable(QStringLiteral("signed with a key ") + signedWith.join(QStringLiteral(", "))));

        QVERIFY(::unlink(QFile::encodeName(repo + QStringLiteral("/linked.pem")).constData()) == 0);
        QString said;
        QVERIFY2(runRelease(startedElsewhere, privateKey, path(QStringLiteral("release-signed")), bin, &said) == 0, qPrintable(said));
    }

    void bannerFollowsTheDialog()
    {
        Updater updater;
        UpdateNotification banner;
        wireUpdateBanner(&updater, &banner);
        QVERIFY(banner.isHidden());
        Q_EMIT updater.updateAvailable(QStringLiteral("1.2.3"));
        QVERIFY(!banner.isHidden());
        updater.remindMeLater();
        QVERIFY(banner.isHidden());
        Q_EMIT updater.updateAvailable(QStringLiteral("1.2.3"));
        setBase(QStringLiteral("http://198.51.100.7"));   // the shown dialog queries; refused at once
        banner.findChild<QPushButton*>(QStringLiteral("showButton"))->click();
        QVERIFY(banner.isHidden());
        QVERIFY(updater.isVisible());
        updater.ui().closeButton->click();   // "Close" hides the dialog only
        QVERIFY(!updater.isVisible());
    }
};

QTEST_MAIN(TstUpdater)
#include "tst_updater.moc"
