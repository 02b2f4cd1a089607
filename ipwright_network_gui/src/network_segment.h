// Pure helpers of the camera table: no widgets, no network.
#pragma once

#include <QString>

// True when the camera is on the local interface's /24 segment: the first three numbers of
// both addresses agree, or the first two do and the local address is link-local (169.254),
// where the camera's third number is its own choice. No netmask is consulted.
bool isSameSegment(const QString& localAddress, const QString& cameraIp);

// The text without blanks, tabs, line feeds, carriage returns, vertical tabs or form feeds.
QString removeWhiteSpace(const QString& text);
