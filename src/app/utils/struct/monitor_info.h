/*
 * Holds one monitor's manufacturer, model and serial number as text, with member-wise equality and
 * a printable form for logs.
 */
#pragma once

#include <QString>

namespace tavrel {

// One attached monitor as its EDID names it.
class MonitorInfo {
public:
    // The arguments are taken by value and moved into the fields.
    MonitorInfo(QString manufacturer_, QString model_, QString serialNumber_)
        : manufacturer(std::move(manufacturer_)),
          model(std::move(model_)),
          serialNumber(std::move(serialNumber_)) {}

    QString toString() const {
        return QStringLiteral("MonitorInfo{manufacturer: ") + manufacturer +
               QStringLiteral(", model: ") + model + QStringLiteral(", serialNumber: ") +
               serialNumber + QStringLiteral("}");
    }

    // Two monitors are equal only when all three strings match exactly, case included.
    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;

    QString manufacturer;
    QString model;
    QString serialNumber;
};

}  // namespace tavrel
