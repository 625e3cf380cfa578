#pragma once

#include <QColor>
#include <memory>

namespace tavrel {

// A brand's colours; every themed screen reads the current one from BrandThemeManager.
class BrandTheme {
public:
    virtual ~BrandTheme() = default;
    virtual QColor primaryColor() const = 0;
};

class PelmBrandTheme final : public BrandTheme {
public:
    QColor primaryColor() const override { return QColor(0x1A, 0x7A, 0xFF); }
};

class CorvelBrandTheme final : public BrandTheme {
public:
    QColor primaryColor() const override { return QColor(0xFF, 0xD5, 0x95); }
};

class MarukBrandTheme final : public BrandTheme {
public:
    QColor primaryColor() const override { return QColor(0x00, 0xFF, 0x71); }
};

// Holder of the current brand theme; start-up sets it once.
class BrandThemeManager {
public:
    static BrandThemeManager& getInstance();

    const BrandTheme* current() const { return _current.get(); }
    void setCurrent(std::unique_ptr<BrandTheme> theme) { _current = std::move(theme); }

private:
    BrandThemeManager() = default;
    std::unique_ptr<BrandTheme> _current;
};

}  // namespace tavrel
