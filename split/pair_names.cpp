#include "split/pair_names.h"

CString DataPathForImage(const CString& imagePath)
{
    return imagePath + ".data";
}

CString ModePathForImage(const CString& imagePath)
{
    return imagePath + ".mode";
}

CString DataPathForMode(const CString& modePath)
{
    return modePath.Left(modePath.GetLength() - 4) + "data";
}

CString ImagePathForMode(const CString& modePath)
{
    return modePath.Left(modePath.GetLength() - 5);
}
