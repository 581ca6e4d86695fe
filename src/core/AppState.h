// The launcher's single piece of shared, observable state: the outcome of start-up, the current launch, the
// player's credentials (memory only) and three persisted preferences. Lives on the main thread; every change
// notifies through its own signal and through changed().
#pragma once

#include "account/LauncherService.h"
#include "foundation/HttpClient.h"
#include "metadata/VersionManifest.h"
#include "platform/SecureStore.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace hm {

// The outcome of start-up.
struct InitStatus {
    enum class Kind { idle, success, failure };
    Kind kind = Kind::idle;
    std::shared_ptr<const VersionManifest> manifest; // success
    PreflightResponse failure;                       // failure

    static InitStatus success(VersionManifest manifest);
    static InitStatus failed(PreflightResponse response);
};

// The state of the current launch.
struct LaunchStatus {
    enum class Kind { idle, starting, running, failed };
    Kind kind = Kind::idle;
    std::optional<VersionType> version; // every case but idle
    QString text;                       // starting: the step; failed: why
    QPointer<QProcess> process;         // running
    QString detail;                     // failed: the cause behind the text (URL, file, status, digests), if known

    static LaunchStatus idle() { return {}; }
    static LaunchStatus starting(VersionType version, QString step) {
        return {Kind::starting, std::move(version), std::move(step), {}, {}};
    }
    static LaunchStatus running(VersionType version, QProcess* process) {
        return {Kind::running, std::move(version), {}, process, {}};
    }
    static LaunchStatus failed(VersionType version, QString why, QString detail = {}) {
        return {Kind::failed, std::move(version), std::move(why), {}, std::move(detail)};
    }
};

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString launcherDirectory READ launcherDirectoryText NOTIFY launcherDirectoryChanged)
    Q_PROPERTY(QString minecraftDirectory READ minecraftDirectoryText NOTIFY minecraftDirectoryChanged)
    Q_PROPERTY(double javaDownload READ javaDownload NOTIFY javaDownloadChanged)
    Q_PROPERTY(double libraryDownload READ libraryDownload NOTIFY libraryDownloadChanged)
    Q_PROPERTY(double assetDownload READ assetDownload NOTIFY assetDownloadChanged)
    Q_PROPERTY(int selectedMemoryAllocation READ selectedMemoryAllocation WRITE setSelectedMemoryAllocation NOTIFY
                   selectedMemoryAllocationChanged)
    Q_PROPERTY(bool alertPresented READ alertPresented WRITE setAlertPresented NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)

public:
    static inline const QString memoryKey = QStringLiteral("selected-memory-allocation");
    static inline const QString favoritesKey = QStringLiteral("favorite-versions");
    static inline const QString refreshTokenKey = QStringLiteral("azure_refresh_token");

    // Reads the preferences; the refresh token arrives from the secure store shortly after (see tokenRestored).
    AppState(std::shared_ptr<SecureStore> secureStore, LauncherService service, QObject* parent = nullptr);
    ~AppState() override;

    // Start-up: preflight, the version manifest, then the directories. Does nothing once the status has left
    // idle.
    QCoro::Task<void> initialize();
    // The launch pipeline, from Play to a running game.
    QCoro::Task<void> launch(VersionManifest::VersionTypeMetadataPair pair);
    // Asks the running game to end (the normal termination request).
    void stopGame();
    // Cancels the launch in progress, if any: its transfers stop and it ends without a failure status.
    void cancelLaunch();

    const InitStatus& initializationStatus() const { return m_initializationStatus; }
    const LaunchStatus& launchStatus() const { return m_launchStatus; }
    const std::optional<std::filesystem::path>& launcherDirectory() const { return m_launcherDirectory; }
    const std::optional<std::filesystem::path>& minecraftDirectory() const { return m_minecraftDirectory; }
    QString launcherDirectoryText() const;
    QString minecraftDirectoryText() const;
    double javaDownload() const { return m_javaDownload; }
    double libraryDownload() const { return m_libraryDownload; }
    double assetDownload() const { return m_assetDownload; }

    const QString& azureRefreshToken() const { return m_azureRefreshToken; }
    void setAzureRefreshToken(const QString& token);
    // Finishes once the stored token has been read (and moved out of the plain store where it was found).
    QFuture<void> tokenRestored() const { return m_tokenRestored.future(); }
    // Finishes once the last token change has reached the secure store.
    QFuture<void> tokenStored() const { return m_lastTokenWrite; }

    const std::vector<VersionType>& favoriteVersions() const { return m_favoriteVersions; }
    void setFavoriteVersions(const std::vector<VersionType>& versions);
    int selectedMemoryAllocation() const { return m_selectedMemoryAllocation; }
    void setSelectedMemoryAllocation(int gigabytes);

    const std::optional<SignInResult>& credentials() const { return m_credentials; }
    void setCredentials(std::optional<SignInResult> credentials);

    bool alertPresented() const { return m_alertPresented; }
    void setAlertPresented(bool presented);
    QString alertTitle() const { return m_alertTitle; }
    QString alertMessage() const { return m_alertMessage.value_or(QString()); }
    void presentAlert(QString title, std::optional<QString> message);

    const LauncherService& service() const { return m_service; }

signals:
    void changed();
    void initializationStatusChanged();
    void launchStatusChanged();
    void launcherDirectoryChanged();
    void minecraftDirectoryChanged();
    void javaDownloadChanged();
    void libraryDownloadChanged();
    void assetDownloadChanged();
    void azureRefreshTokenChanged();
    void favoriteVersionsChanged();
    void selectedMemoryAllocationChanged();
    void credentialsChanged();
    void alertChanged();

private:
    void setInitializationStatus(InitStatus status);
    void setLaunchStatus(LaunchStatus status);
    void setProgress(double AppState::*field, void (AppState::*signal)(), double value);
    void resetProgress();
    void reloadPreference(const QString& key);
    QCoro::Task<void> restoreRefreshToken();
    QCoro::Task<void> storeRefreshToken(QString token);

    std::shared_ptr<SecureStore> m_secureStore;
    LauncherService m_service;

    InitStatus m_initializationStatus;
    LaunchStatus m_launchStatus;
    std::optional<std::filesystem::path> m_launcherDirectory;
    std::optional<std::filesystem::path> m_minecraftDirectory;
    double m_javaDownload = 0;
    double m_libraryDownload = 0;
    double m_assetDownload = 0;
    QString m_azureRefreshToken;
    std::vector<VersionType> m_favoriteVersions;
    int m_selectedMemoryAllocation = 3;
    std::optional<SignInResult> m_credentials;
    bool m_alertPresented = false;
    QString m_alertTitle;
    std::optional<QString> m_alertMessage;

    CancelToken m_launchToken; // the running launch's; replaced by each launch

    QPromise<void> m_tokenRestored;
    QFuture<void> m_lastTokenWrite; // token writes run one after another
};

} // namespace hm
