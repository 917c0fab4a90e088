#pragma once

#include "debug/event_log_model.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

// The Event Log page: a viewer over the application's one EventLog. It lists the records newest first in
// four views ("All", "Logs", "Network", "Navigation"), filters the network records by outcome ("All",
// "Error", "Success"), searches every text of the records, and opens a record in full (a request and its
// response with headers and bodies). Records written while the page is shown appear at once.
//
// The viewer is a tool of its own: always English (United States) and light, whatever the window's
// language, direction and theme. It writes nothing to the log.
//
// Object names, for tests and tools: "views" (the tab bar), "outcome" (the network filter), "search",
// "records" (the list), "empty" (shown instead of an empty list), "details" (the detail text), "back".
class DebugView : public QWidget
{
    Q_OBJECT
public:
    explicit DebugView(QWidget *parent = nullptr);
    ~DebugView() override;

    // The serial of the record open in the detail view, 0 while the list is shown.
    quint64 openRecord() const { return m_openSerial; }

    // Asks where "Save…" writes; an empty path cancels. A file dialog unless a test puts another in.
    using SavePathAsker = std::function<QString(QWidget *parent)>;
    static void setSavePathAsker(SavePathAsker asker);
    // Writes the records the list shows, top to bottom, each in full (bodies included), to the file.
    // Completes with nothing on success, else why it failed.
    std::optional<QString> saveShownRecords(const QString &path) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildList(QWidget *page);
    void buildDetails(QWidget *page);
    void applyLook();
    void showView(int index);
    void showRecord(const QModelIndex &index);
    void showList();
    void refreshDetails();
    void updateEmptyState();
    void saveRecords();

    EventLogModel *m_model;
    EventLogFilter *m_filter;
    quint64 m_openSerial = 0;

    QStackedWidget *m_pages = nullptr;
    QTabBar *m_views = nullptr;
    QLabel *m_outcomeLabel = nullptr;
    QComboBox *m_outcome = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_saveResult = nullptr;
    QStackedWidget *m_listOrEmpty = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_detailTitle = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QPushButton *m_back = nullptr;
};
