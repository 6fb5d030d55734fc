// The tool's UTC+8 clock, the log header texts and the configuration report.
#pragma once

#include <QDateTime>
#include <QString>

#include "storage/DeviceConfigImage.h"

namespace tarnel {

// The tool's clock: a fixed offset of UTC+8, no daylight saving, whatever the machine's zone.
QDateTime Utc8FromUtc(const QDateTime& utc);
QDateTime GetUtc8Time();

// 0 "无校验", 1 "奇校验", 2 "偶校验", anything else the fallback.
QString ParityText(int parity, const QString& fallback);

// "▲ hh:mm:ss 收到设备应答信息 ---------------->\r\n" or the history header.
QString LogHeader(bool history, const QDateTime& time);

// Report text of an image; history selects the octet order of its address fields.
QString ConfigReportText(const DeviceConfigImage& image, bool history);

}  // namespace tarnel
