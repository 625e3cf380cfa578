#pragma once

class QApplication;

namespace tavrel {

// The app's UI binding: the toolkit's standard one, nothing added. Created on the first call.
class TavrelWidgetsBinding {
public:
    static TavrelWidgetsBinding& ensureInitialized();
    QApplication* application() const { return _app; }

private:
    TavrelWidgetsBinding();
    QApplication* _app;
};

}  // namespace tavrel
