/*
 * Works out what an input raster says about its heights and what the output should then declare.
 * gridVerticalOf reads the grids' vertical CRS, and declaredHeights reads the input's own
 * declaration. directionConflict compares the two to reject a conversion that makes no sense.
 * chooseHeightUnit settles the unit from the command line, the band and the CRS, and outputCrs
 * combines the input's horizontal CRS with the grids' vertical CRS or an ellipsoidal axis. The
 * strings in GridVertical feed both the conflict check and the WKT built for feet.
 */
#include "raster/vertical_reference.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace geoidbatch {

namespace {

// Left by an earlier run in the metadata of what it wrote (see raster_output.h).
constexpr const char* HEIGHTS_ITEM = "GEOIDBATCH_HEIGHTS";

// GDAL getters return null for an absent value, so every string read from GDAL passes through here
// and can be concatenated or compared without a null check.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// "EPSG:5773", or empty when the node has no authority.
std::string authorityOf(const GdalLibrary& gdal, OGRSpatialReferenceH crs, const char* node) {
    // Both parts must be present, otherwise the result is empty and withAuthority shows the bare
    // name; a null node asks about the root of the CRS.
    const char* authority = gdal.OSRGetAuthorityName(crs, node);
    const char* code = gdal.OSRGetAuthorityCode(crs, node);
    if (authority == nullptr || code == nullptr) return "";
    return std::string(authority) + ":" + code;
}

std::string withAuthority(const std::string& name, const std::string& authority) {
    return authority.empty() ? name : name + " (" + authority + ")";
}

// The unit whose length in metres is `metres`.
std::optional<HeightUnit> heightUnitOfLength(double metres) {
    // Each of the three units is tried against a reference length from metresIn, with a relative
    // tolerance of 1e-12, so a factor that differs only in its last digits still matches; any
    // other length gives nullopt, which chooseHeightUnit rejects.
    for (const HeightUnit unit : {HeightUnit::metre, HeightUnit::foot, HeightUnit::usSurveyFoot}) {
        const double length = 1.0 / metresIn(1.0, unit);
        if (std::fabs(metres - length) <= 1e-12 * length) return unit;
    }
    return std::nullopt;
}

HeightDeclaration declaredByMetadata(const GdalLibrary& gdal, const RasterSource& source) {
    HeightDeclaration declared;
    // An absent item reads as empty, so kind stays none and `what` still names the item, with
    // nothing after "="; the metadata never states a unit.
    const std::string heights = text(gdal.GDALGetMetadataItem(source.dataset.get(), HEIGHTS_ITEM, nullptr));
    const auto startsWith = [&heights](std::string_view start) { return heights.rfind(start, 0) == 0; };
    if (startsWith("orthometric")) declared.kind = HeightDeclaration::Kind::orthometric;
    if (startsWith("ellipsoidal")) declared.kind = HeightDeclaration::Kind::ellipsoidal;
    declared.what = std::string("its metadata (") + HEIGHTS_ITEM + "=" + heights + ")";
    return declared;
}

}  // namespace

// An empty crs returns an all-empty GridVertical, which directionConflict and outputCrs treat as
// an unknown vertical datum.
GridVertical gridVerticalOf(const GdalLibrary& gdal, const std::string& crs) {
    GridVertical vertical;
    if (crs.empty()) return vertical;
    // QuietGdal keeps GDAL's message for the error text; crs is cut to 60 characters because it
    // may be a long WKT.
    const QuietGdal quiet(gdal);
    GdalSpatialReference read(gdal, gdal.OSRNewSpatialReference(nullptr));
    if (gdal.OSRSetFromUserInput(read.get(), crs.c_str()) != OGRERR_NONE) {
        throw CommandError("the grids' vertical CRS " + crs.substr(0, 60) +
                           " is not one PROJ reads: " + quiet.lastMessage());
    }
    vertical.crs = crs;
    vertical.crsName = text(gdal.OSRGetName(read.get()));
    // Read from the same VERT_DATUM node as declaredHeights reads, because directionConflict
    // compares the two names as plain strings.
    vertical.datumName = text(gdal.OSRGetAttrValue(read.get(), "VERT_DATUM", 0));
    vertical.datumAuthority = text(gdal.OSRGetAuthorityName(read.get(), "VERT_DATUM"));
    vertical.datumCode = text(gdal.OSRGetAuthorityCode(read.get(), "VERT_DATUM"));
    return vertical;
}

HeightDeclaration declaredHeights(const GdalLibrary& gdal, const RasterSource& source) {
    OGRSpatialReferenceH crs = source.crs.get();
    HeightDeclaration declared;
    // A compound CRS is checked first because it carries a vertical CS and counts as orthometric;
    // its unit comes from the VERT_CS node.
    if (gdal.OSRIsCompound(crs) != 0) {
        declared.kind = HeightDeclaration::Kind::orthometric;
        declared.what = withAuthority(text(gdal.OSRGetAttrValue(crs, "COMPD_CS|VERT_CS", 0)),
                                      authorityOf(gdal, crs, "COMPD_CS|VERT_CS"));
        declared.datum = text(gdal.OSRGetAttrValue(crs, "VERT_DATUM", 0));
        char* unit = nullptr;
        declared.metresPerUnit = gdal.OSRGetTargetLinearUnits(crs, "VERT_CS", &unit);
        declared.unitName = text(unit);
        declared.unitStated = true;
        return declared;
    }
    // A non-compound CRS with three axes counts as ellipsoidal, but only a geographic one has its
    // unit read, from GEOGCS; for a projected 3D CRS, unitStated stays false.
    if (gdal.OSRGetAxesCount(crs) == 3) {
        declared.kind = HeightDeclaration::Kind::ellipsoidal;
        declared.what = "the 3D CRS " + withAuthority(text(gdal.OSRGetName(crs)), authorityOf(gdal, crs, nullptr));
        if (gdal.OSRIsGeographic(crs) != 0) {
            char* unit = nullptr;
            declared.metresPerUnit = gdal.OSRGetTargetLinearUnits(crs, "GEOGCS", &unit);
            declared.unitName = text(unit);
            declared.unitStated = true;
        }
        return declared;
    }
    // With no vertical part and no third axis, only the metadata of an earlier run can declare
    // anything.
    return declaredByMetadata(gdal, source);
}

std::string directionConflict(HeightConversion mode, const HeightDeclaration& declared, const GridVertical& grids) {
    using Kind = HeightDeclaration::Kind;
    // An empty result means no conflict; kind none never conflicts.
    if (mode == HeightConversion::toOrthometric && declared.kind == Kind::orthometric) {
        return "it declares orthometric heights already: " + declared.what;
    }
    if (mode == HeightConversion::toEllipsoidal && declared.kind == Kind::ellipsoidal) {
        return "it declares ellipsoidal heights already: " + declared.what;
    }
    // The datum check applies only when the grids' CRS is known, for example heights on one
    // vertical datum that are about to be converted with grids referring to another.
    if (mode == HeightConversion::toEllipsoidal && declared.kind == Kind::orthometric && !grids.crs.empty() &&
        declared.datum != grids.datumName) {
        // WKT names itself; an authority code is shown with the name it stands for.
        const bool wkt = grids.crs.find('[') != std::string::npos;
        return "its heights are " + declared.what + ", but the grids give N for " + grids.crsName +
               (wkt ? "" : " (" + grids.crs + ")");
    }
    return "";
}

const char* heightUnitLongName(HeightUnit unit) {
    switch (unit) {
    case HeightUnit::metre: return "metre";
    case HeightUnit::foot: return "foot";
    case HeightUnit::usSurveyFoot: return "US survey foot";
    }
    return "metre";
}

UnitChoice chooseHeightUnit(const RasterSource& source, const HeightDeclaration& declared, HeightConversion mode,
                            const std::optional<HeightUnit>& given, const std::string& name) {
    // The band's unit text and the CRS's unit length are read separately, so that they can be
    // checked against each other below.
    std::optional<HeightUnit> band;
    if (!source.unitText.empty()) band = heightUnitOfText(source.unitText);
    std::optional<HeightUnit> crs;
    if (declared.unitStated) crs = heightUnitOfLength(declared.metresPerUnit);
    UnitChoice choice;
    if (given) {
        choice.unit = *given;
        // When the band and the CRS both state a unit, the band's is the one reported.
        const std::optional<HeightUnit> stated = band ? band : crs;
        // The override is honoured, but it is reported only when heights are actually converted
        // and the raster states a different unit.
        if (mode != HeightConversion::none && stated && *stated != *given) {
            choice.note = name + " gives its heights in " + std::string(heightUnitName(*stated)) + "; taken as " +
                          std::string(heightUnitName(*given)) + ", as --height-unit says";
        }
        return choice;
    }
    // Without a conversion the unit does not matter: the default is metres, not marked as assumed.
    if (mode == HeightConversion::none) return choice;
    const std::string settle = "; --height-unit m, ft or ftUS says which unit they are in";
    // Text on the band that names no known unit is an error rather than silently becoming metres.
    if (!source.unitText.empty() && !band) {
        throw CommandError(name + ": its band gives the heights' unit as \"" + source.unitText +
                           "\", which this program cannot convert" + settle);
    }
    if (declared.unitStated && !crs) {
        throw CommandError(name + ": its CRS (" + declared.what + ") gives heights in " + declared.unitName +
                           ", which this program cannot convert" + settle);
    }
    if (band && crs && *band != *crs) {
        throw CommandError(name + ": its band gives heights in " + std::string(heightUnitName(*band)) +
                           " but its CRS (" + declared.what + ") in " + std::string(heightUnitName(*crs)) + settle);
    }
    if (band || crs) {
        choice.unit = band ? *band : *crs;
        return choice;
    }
    // Nothing states a unit, so the default of metres is kept and marked as assumed for the caller
    // to report.
    choice.assumed = true;
    return choice;
}

namespace {

// The grids' vertical CRS in `unit`: EPSG's own in metres, the same datum and axis in feet.
GdalSpatialReference verticalCrs(const GdalLibrary& gdal, const GridVertical& grids, HeightUnit unit) {
    GdalSpatialReference vertical(gdal, gdal.OSRNewSpatialReference(nullptr));
    // In metres the grids' CRS is used exactly as kept.
    if (unit == HeightUnit::metre) {
        gdal.OSRSetFromUserInput(vertical.get(), grids.crs.c_str());
        return vertical;
    }
    const std::string suffix = unit == HeightUnit::foot ? " (ft)" : " (ftUS)";
    const std::string unitNode = unit == HeightUnit::foot
                                     ? "LENGTHUNIT[\"foot\",0.3048,ID[\"EPSG\",9002]]"
                                     : "LENGTHUNIT[\"US survey foot\",0.304800609601219,ID[\"EPSG\",9003]]";
    // A digits-only code stays bare in the WKT ID, and any other code is quoted; with an empty
    // code no ID is written at all.
    const bool numeric = std::all_of(grids.datumCode.begin(), grids.datumCode.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; });
    const std::string code = numeric ? grids.datumCode : "\"" + grids.datumCode + "\"";
    const std::string datumId =
        grids.datumCode.empty() ? std::string() : ",ID[\"" + grids.datumAuthority + "\"," + code + "]";
    // Builds a WKT2 VERTCRS with the grids' datum, a name marked " (ft)" or " (ftUS)", and a
    // gravity-related height axis in that unit.
    const std::string wkt = std::string("VERTCRS[\"") + grids.crsName + suffix + "\",VDATUM[\"" + grids.datumName +
                            "\"" + datumId + "],CS[vertical,1],AXIS[\"gravity-related height (H)\",up," + unitNode +
                            "]]";
    gdal.OSRSetFromUserInput(vertical.get(), wkt.c_str());
    return vertical;
}

}  // namespace

GdalSpatialReference outputCrs(const GdalLibrary& gdal, const RasterSource& source, HeightConversion mode,
                               HeightUnit unit, const GridVertical& grids) {
    // A clone is used, so source.crs is left untouched, and its vertical part and third axis are
    // then removed to leave the horizontal CRS alone.
    GdalSpatialReference horizontal(gdal, gdal.OSRClone(source.crs.get()));
    if (gdal.OSRIsCompound(horizontal.get()) != 0) gdal.OSRStripVertical(horizontal.get());
    if (gdal.OSRGetAxesCount(horizontal.get()) == 3) gdal.OSRDemoteTo2D(horizontal.get(), nullptr);
    // The traditional GIS order keeps x as east or longitude, matching the geotransform.
    gdal.OSRSetAxisMappingStrategy(horizontal.get(), OAMS_TRADITIONAL_GIS_ORDER);
    // The compound CRS is named "horizontal + vertical" from the two parts' names.
    if (mode == HeightConversion::toOrthometric && !grids.crs.empty()) {
        const GdalSpatialReference vertical = verticalCrs(gdal, grids, unit);
        GdalSpatialReference compound(gdal, gdal.OSRNewSpatialReference(nullptr));
        const std::string name =
            text(gdal.OSRGetName(horizontal.get())) + " + " + text(gdal.OSRGetName(vertical.get()));
        gdal.OSRSetCompoundCS(compound.get(), name.c_str(), horizontal.get(), vertical.get());
        gdal.OSRSetAxisMappingStrategy(compound.get(), OAMS_TRADITIONAL_GIS_ORDER);
        return compound;
    }
    // PROJ makes the 3D CRS: EPSG's own where there is one (WGS 84 gives EPSG:4979), else
    // the same CRS, by its name, with an ellipsoidal height axis in metres.
    const bool placeable = gdal.OSRIsGeographic(horizontal.get()) != 0 || gdal.OSRIsProjected(horizontal.get()) != 0;
    // Only metres and only a geographic or projected CRS are promoted; otherwise the 2D horizontal
    // CRS is returned. The axis order is set again after promotion.
    if (mode == HeightConversion::toEllipsoidal && unit == HeightUnit::metre && placeable) {
        gdal.OSRPromoteTo3D(horizontal.get(), nullptr);
        gdal.OSRSetAxisMappingStrategy(horizontal.get(), OAMS_TRADITIONAL_GIS_ORDER);
    }
    return horizontal;
}

bool geoTiffKeysHold(const GdalLibrary& gdal, OGRSpatialReferenceH crs) {
    // Anything that is not a 3D CRS, or that is compound, passes; a 3D CRS passes only when it is
    // geographic and has an authority code.
    if (gdal.OSRGetAxesCount(crs) != 3 || gdal.OSRIsCompound(crs) != 0) return true;
    return gdal.OSRIsGeographic(crs) != 0 && gdal.OSRGetAuthorityCode(crs, nullptr) != nullptr;
}

}  // namespace geoidbatch
