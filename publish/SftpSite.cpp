#include "publish/CurlSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <QtEndian>

namespace Publish {

namespace {

// A path in a quote command: double-quoted, so spaces and quotes survive.
QByteArray Quoted(const QString& path)
{
    QByteArray text = path.toUtf8();
    text.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + text + '"';
}

// Whether a private key opens only with its passphrase, which this program
// never asks for: told apart before connecting, or the server's refusal
// would be all the user hears.
bool NeedsPassphrase(const QString& keyFile)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray key = file.read(1 << 16);
    const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const qsizetype start = key.indexOf(begin);
    if (start < 0)
        return key.contains("Proc-Type: 4,ENCRYPTED") || key.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    // "openssh-key-v1\0", then the cipher's name, length first; "none" when bare.
    const QByteArray body = QByteArray::fromBase64(key.mid(start + begin.size(), key.indexOf("-----END", start) - start - begin.size()));
    const QByteArray magic("openssh-key-v1\0", 15);
    if (!body.startsWith(magic) || body.size() < magic.size() + 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(body.constData() + magic.size());
    return body.mid(magic.size() + 4, length) != "none";
}

class SftpSite : public CurlSite {
public:
    SftpSite(const Destination& destination, const Request& request, HostKeyQuestion ask, const std::atomic<bool>& stop)
        : CurlSite(destination, "sftp", QStringLiteral("SSH"), stop), Login(request.Login), KeyFile(request.KeyFile), Ask(std::move(ask))
    {
        if (Where.User.isEmpty())
            Where.User = LocalUserName();
        KnownHosts = QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
        // curl's paths: "/~/" is the home folder, anything else from the root.
        Root = Where.Folder.startsWith(QLatin1Char('~')) ? QLatin1Char('/') + Where.Folder : Where.Folder;
        if (!Root.startsWith(QLatin1Char('/')))
            Root = QStringLiteral("/~/") + Root;

        Set(CURLOPT_USERNAME, Where.User.toUtf8().constData());
        Set(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
        Set(CURLOPT_NEW_FILE_PERMS, 0644L);
        Set(CURLOPT_NEW_DIRECTORY_PERMS, 0755L);
        Set(CURLOPT_SSH_KNOWNHOSTS, QFile::encodeName(KnownHosts).constData());
        curl_easy_setopt(Easy(), CURLOPT_SSH_KEYFUNCTION, &SftpSite::KeyCallback);
        curl_easy_setopt(Easy(), CURLOPT_SSH_KEYDATA, this);
        switch (Login) {
        case LoginKind::KeyFile:
            Set(CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PUBLICKEY));
            Set(CURLOPT_SSH_PRIVATE_KEYFILE, QFile::encodeName(KeyFile).constData());
            break;
        case LoginKind::Agent:
            Set(CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_AGENT));
            break;
        case LoginKind::Password:
            Set(CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
            // Handed to libcurl only, which keeps its own copy; never part of a URL.
            Set(CURLOPT_PASSWORD, request.Password.toUtf8().constData());
            break;
        }
        if (Login == LoginKind::KeyFile && !QFileInfo(KeyFile).isReadable())
            throw Failure{QStringLiteral("The key file %1 cannot be read.").arg(KeyFile)};
        if (Login == LoginKind::KeyFile && NeedsPassphrase(KeyFile))
            throw Failure{QStringLiteral("The key file %1 is protected by a passphrase, which this program does not ask for. "
                                         "Add the key to your SSH agent (ssh-add \"%1\") and log in with the agent.")
                              .arg(KeyFile)};
        if (Login == LoginKind::Agent && qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"))
            throw Failure{QStringLiteral("No SSH agent is running here (SSH_AUTH_SOCK is not set). Please start one and add your key, or log in with a key file.")};
    }

    QList<RemoteEntry> List(const QString& folder) override
    {
        QByteArray listing;
        Prepare(Url(folder) + '/');
        Set(CURLOPT_WRITEFUNCTION, &SftpSite::Collect);
        Set(CURLOPT_WRITEDATA, &listing);
        const CURLcode code = Perform();
        if (code == CURLE_REMOTE_FILE_NOT_FOUND)
            return {};
        Check(code, folder.isEmpty() ? Where.Folder : folder);
        return ParseListing(listing);
    }

    void Send(const QString& localFile, const QString& path, const ByteReport& report) override
    {
        Prepare(Url(path));
        // libcurl tells a refused write (a full disk) from a lost connection
        // only in its notes: the file cannot be closed when the server is gone.
        CloseFailed = false;
        Set(CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(Easy(), CURLOPT_DEBUGFUNCTION, &SftpSite::Note);
        curl_easy_setopt(Easy(), CURLOPT_DEBUGDATA, this);
        const auto quiet = qScopeGuard([this] { Set(CURLOPT_VERBOSE, 0L); });
        Check(Upload(localFile, report), path, true);
    }

    void Rename(const QString& from, const QString& to) override
    {
        Quote({"rename " + Quoted(Remote(from)) + ' ' + Quoted(Remote(to))}, to);
    }

    bool RenameReplaces() const override { return false; }

    QString Address(const QString& path) const override
    {
        return QString::fromUtf8("sftp://" + QUrl::toPercentEncoding(Where.User) + '@' + Authority + UrlPath(Remote(path)));
    }

private:
    void Delete(const QString& path) override { Quote({"rm " + Quoted(Remote(path))}, path); }

    QString Remote(const QString& path) const { return path.isEmpty() ? Root : Root + QLatin1Char('/') + path; }
    QByteArray Url(const QString& path) const { return Base + UrlPath(Remote(path)); }

    void Quote(const QList<QByteArray>& commands, const QString& about) { Check(CurlSite::Quote(Url({}) + '/', commands), about); }

    static int Note(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        static const QByteArrayView closeFailed("Failed to close");
        if (type == CURLINFO_TEXT && QByteArrayView(data, qsizetype(size)).startsWith(closeFailed))
            static_cast<SftpSite*>(self)->CloseFailed = true;
        return 0;
    }

    static int KeyCallback(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* self)
    {
        auto* site = static_cast<SftpSite*>(self);
        const QByteArray key = found->len > 0 ? QByteArray(found->key, qsizetype(found->len))
                                              : QByteArray::fromBase64(QByteArray(found->key));
        site->Fingerprint = Sha256Fingerprint(key);
        if (match == CURLKHMATCH_OK || site->Fingerprint == site->TrustedThisRun)
            return CURLKHSTAT_FINE;
        if (match == CURLKHMATCH_MISMATCH) {
            site->KeyChanged = true;
            return CURLKHSTAT_REJECT;
        }
        if (!site->Ask || !site->Ask(site->Where.Host, site->Fingerprint)) {
            site->KeyDeclined = true;
            return CURLKHSTAT_REJECT;
        }
        site->TrustedThisRun = site->Fingerprint;
        site->Remember(key);
        return CURLKHSTAT_FINE;
    }

    // Adds the trusted key as one line at the end of known_hosts, leaving the
    // lines already there as they are.
    void Remember(const QByteArray& key)
    {
        const QString type = KeyTypeName(key);
        if (type.isEmpty())
            return;
        QDir().mkpath(QFileInfo(KnownHosts).path());
        QFile::setPermissions(QFileInfo(KnownHosts).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(KnownHosts);
        if (!file.open(QIODevice::Append))
            return;  // trusted for this publish; asked again next time
        if (file.size() == 0)
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write((KnownHostsName(Where.Host, Where.Port) + QLatin1Char(' ') + type + QLatin1Char(' ')).toUtf8() +
                   key.toBase64() + '\n');
    }

    void Check(CURLcode code, const QString& about, bool upload = false)
    {
        if (code == CURLE_OK)
            return;
        const QString host = Where.Host;
        const QString text = QString::fromLocal8Bit(ErrorText);
        const QString full = QStringLiteral("%1 could not store %2: there is no room left on the server, or the file is larger than it allows.")
                                 .arg(host, ShownPath(about));
        switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            if (KeyChanged)
                throw Failure{QStringLiteral("The host key of %1 has changed since it was trusted (it is now %2). Someone may be "
                                             "listening in, or the server was set up anew. If the change is "
                                             "expected, remove the old key with: ssh-keygen -R \"%3\"")
                                  .arg(host, Fingerprint, KnownHostsName(host, Where.Port))};
            if (KeyDeclined)
                throw Failure{QStringLiteral("The host key of %1 is not known (%2) and was not trusted.").arg(host, Fingerprint)};
            throw Failure{QStringLiteral("The host key of %1 could not be checked.").arg(host)};
        case CURLE_LOGIN_DENIED:
            if (Login == LoginKind::KeyFile)
                throw Failure{QStringLiteral("%1 did not accept the key %2 for the user %3.").arg(host, KeyFile, Where.User)};
            if (Login == LoginKind::Agent)
                throw Failure{QStringLiteral("%1 did not accept any key of the SSH agent for the user %2.").arg(host, Where.User)};
            throw Failure{PasswordRefused()};
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_QUOTE_ERROR:
            if (text.contains(QLatin1String("ermission")) || code == CURLE_REMOTE_ACCESS_DENIED)
                throw Failure{QStringLiteral("The folder %1 on %2 is not writable for the user %3.").arg(QFileInfo(Remote(about)).path(), host, Where.User)};
            throw Failure{QStringLiteral("%1 could not put %2 in place: %3").arg(host, ShownPath(about), text)};
        case CURLE_UPLOAD_FAILED:
        case CURLE_WRITE_ERROR:
            throw Failure{full};
        case CURLE_SSH:
            if (upload && !CloseFailed)
                throw Failure{full};
            break;
        default:
            break;
        }
        Fail(code, about, upload);
    }

    LoginKind Login;
    QString KeyFile;
    HostKeyQuestion Ask;
    QString KnownHosts, Root, Fingerprint, TrustedThisRun;
    bool KeyChanged = false, KeyDeclined = false, CloseFailed = false;
};

}  // namespace

std::unique_ptr<Site> MakeSftpSite(const Destination& destination, const Request& request, HostKeyQuestion ask,
                                   const std::atomic<bool>& stop)
{
    return std::make_unique<SftpSite>(destination, request, std::move(ask), stop);
}

}  // namespace Publish
