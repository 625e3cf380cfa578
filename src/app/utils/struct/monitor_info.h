#pragma once

#include <QString>

namespace tavrel {

// One attached monitor as its EDID names it.
class MonitorInfo {
public:
    MonitorInfo(QString manufacturer, QString model, QString serialNumber)
        : manufacturer(std::move(manufacturer)),
          model(std::move(model)),
          serialNumber(std::move(serialNumber)) {}

    QString toString() const {
        return QStringLiteral("MonitorInfo{manufacturer: ") + manufacturer +
               QStringLiteral(", model: ") + model + QStringLiteral(", serialNumber: ") +
               serialNumber + QStringLiteral("}");
    }

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;

    QString manufacturer;
    QString model;
    QString serialNumber;
};

}  // namespace tavrel
