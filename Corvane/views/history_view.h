#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "store/finding_store.h"
#include "views/app_actions.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace corvane {

class FindingDelegate;
class FindingListModel;
class FindingSearch;
struct FindingSearchAnswer;
class ModelContainer;

/// The findings history: every stored finding, newest first, loaded a page at a time as
/// the list is scrolled, with a search over path and rule name and filters for severity,
/// watched folder, rule, event, new or acknowledged, and time. A click selects a finding; the
/// selected one can be opened (also by a double click or Enter), acknowledged, its path
/// copied or shown in the file manager; what the filters
/// select can be exported as JSON Lines or CSV. Main thread only.
class HistoryView : public QWidget {
    Q_OBJECT
  public:
    enum class ExportFormat { JsonLines, Csv };

    /// `actions` (may be null: nothing opens) is asked to open a finding's viewer.
    HistoryView(ModelContainer& container, AppActions* appActions, const FindingFilter& filter = {},
                QWidget* parent = nullptr);
    ~HistoryView() override;

    /// What the search and the filters select now.
    FindingFilter filter() const;
    /// Sets the search and the filters to `filter` and shows what it selects.
    void setFilter(const FindingFilter& filter);
    /// How many findings the filters select.
    qint64 matchCount() const { return matches_; }
    /// Whether a search (or the reading again of what is shown) is under way.
    bool isSearching() const { return reloadTicket_ != 0; }
    /// Whether the findings the filters select are still being counted.
    bool isCounting() const { return countTicket_ != 0; }
    FindingListModel* model() const { return model_; }
    QListView* listView() const { return list_; }

    /// Writes every finding the filters select to `path`, newest first. False (with
    /// `error`) when the file cannot be written.
    bool exportTo(const QString& path, ExportFormat format, QString* error = nullptr);

  signals:
    /// The list shows what the filters select (a search or a reading again ended).
    void searched();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildFilters(QWidget* bar);
    void fillChoices();
    void fillRuleChoices();
    void answered(const FindingSearchAnswer& answer);
    void showCount(qint64 matches);
    void runSearch();
    void reload(int wanted);
    void fetchMore();
    void updateButtons();
    FindingRef current() const;
    void showContextMenu(const QPoint& at);
    void exportChosen();

    QPointer<QObject> exportChooser_;  // the portal asked where to export, while it is
    ModelContainer& container_;
    QPointer<AppActions> actions_;
    FindingListModel* model_;
    FindingDelegate* delegate_;
    QLineEdit* search_;
    QComboBox* severity_;
    QComboBox* folder_;
    QComboBox* rule_;
    QComboBox* event_;
    QComboBox* state_;
    QComboBox* time_;
    QLabel* count_;
    QListView* list_;
    QPushButton* open_;
    QPushButton* acknowledge_;
    QPushButton* copy_;
    QPushButton* show_;
    QPushButton* export_;
    QTimer searchDelay_;
    QTimer timeRefresh_;
    QTimer changeDelay_;
    QElapsedTimer lastReload_;
    // A time range given from outside (a summary bubble's), kept as a choice of its own.
    QDateTime givenFrom_;
    QDateTime givenTo_;
    FindingFilter applied_;
    FindingSearch* searcher_ = nullptr;
    QStringList ruleNames_;
    int reloadTicket_ = 0;  // the search whose answer replaces the list
    int reloadWanted_ = 0;
    int countTicket_ = 0;  // the count of what the filters select
    int pageTicket_ = 0;   // the next page, asked as the list was scrolled
    bool more_ = false;
    qint64 matches_ = 0;
};

}  // namespace corvane
