#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Kipstone");
  QCoreApplication::setApplicationVersion("1.0.0");
  return 0;
}
