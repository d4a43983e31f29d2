// A drop target for the real runs of the dialog: a window that takes what
// is dropped on it and writes its URLs and its text to a file, then
// ends. Usage: drop_target OUTPUT X Y (the window's place on the screen).
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

class DropTarget : public QWidget {
  public:
    explicit DropTarget(QString output) : output_(std::move(output)) {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("Plovik drop target"));
    }

  protected:
    // A drag that comes in is noted beside the output (OUTPUT.entered).
    void dragEnterEvent(QDragEnterEvent *e) override {
        if (!e->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
            return;
        e->acceptProposedAction();
        QFile entered(output_ + QStringLiteral(".entered"));
        if (entered.open(QIODevice::WriteOnly))
            entered.close();
    }
    void dragMoveEvent(QDragMoveEvent *e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent *e) override {
        QFile out(output_);
        if (out.open(QIODevice::WriteOnly)) {
            for (const QUrl &url : e->mimeData()->urls())
                out.write("url:" + url.toEncoded() + "\n");
            out.write("text:" + e->mimeData()->text().toUtf8() + "\n");
        }
        e->acceptProposedAction();
        QApplication::quit();
    }

  private:
    QString output_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    DropTarget target(QString::fromLocal8Bit(argv[1]));
    target.setGeometry(atoi(argv[2]), atoi(argv[3]), 240, 180);
    target.show();
    return app.exec();
}
