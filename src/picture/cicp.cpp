// SPDX-License-Identifier: MIT
#include "picture/cicp.h"

#include <QPointF>
#include <algorithm>
#include <iterator>

namespace picture {

namespace {

struct Primaries {
    int code;
    QPointF white, red, green, blue;
};

const QPointF D65(0.3127, 0.3290);
const QPointF IlluminantC(0.310, 0.316);

// H.273's colour primaries other than BT.709's, which sRGB shares.
const Primaries KnownPrimaries[] = {
    {4, IlluminantC, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}}, // BT.470 M
    {5, D65, {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}}, // BT.470 B, G
    {6, D65, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}, // BT.601
    {7, D65, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}, // SMPTE 240M
    {8, IlluminantC, {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}}, // film
    {9, D65, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}, // BT.2020
    {10, {1.0 / 3, 1.0 / 3}, {1.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}}, // CIE XYZ
    {11, {0.314, 0.351}, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}, // DCI-P3
    {12, D65, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}, // Display P3
    {22, D65, {0.630, 0.340}, {0.295, 0.605}, {0.155, 0.077}}, // EBU 3213
};

struct Transfer {
    QColorSpace::TransferFunction function;
    float gamma;
};

// The video transfers (BT.709, BT.601, BT.2020) are shown as sRGB, as
// screens show them; PQ and HLG are not tone-mapped, so their code values
// show as they are.
Transfer transferOf(int transfer)
{
    switch (transfer) {
    case 4: return {QColorSpace::TransferFunction::Gamma, 2.2F};
    case 5: return {QColorSpace::TransferFunction::Gamma, 2.8F};
    case 8: return {QColorSpace::TransferFunction::Linear, 0.0F};
    default: return {QColorSpace::TransferFunction::SRgb, 0.0F};
    }
}

} // namespace

QColorSpace colorSpaceOfCodePoints(int primaries, int transfer)
{
    const Transfer curve = transferOf(transfer);
    const auto known = std::find_if(std::begin(KnownPrimaries), std::end(KnownPrimaries),
                                    [&](const Primaries& candidate) { return candidate.code == primaries; });
    if (known == std::end(KnownPrimaries)) {
        if (curve.function == QColorSpace::TransferFunction::SRgb)
            return QColorSpace();
        return QColorSpace(QColorSpace::Primaries::SRgb, curve.function, curve.gamma);
    }
    return QColorSpace(known->white, known->red, known->green, known->blue, curve.function, curve.gamma);
}

QColorSpace colorSpaceOf(const QByteArray& iccProfile, int primaries, int transfer)
{
    if (!iccProfile.isEmpty()) {
        QColorSpace embedded = QColorSpace::fromIccProfile(iccProfile);
        if (embedded.isValid())
            return embedded;
    }
    return colorSpaceOfCodePoints(primaries, transfer);
}

} // namespace picture
