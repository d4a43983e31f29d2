#!/usr/bin/env bash
# Checks that every layer includes only the headers it may see: the
# system's code the public platform header and its own, the kernel nothing
# of the window system, the window-system core nothing of Qt.
# Usage: layers.sh SOURCE_ROOT
set -uo pipefail
root="${1:?usage: layers.sh SOURCE_ROOT}"
status=0

# check DIR ALLOWED_QUOTED ALLOW_QT [FILE...]: every source of DIR, or
# only the FILEs named.
check() {
    local dir="$1" allowed="$2" allow_qt="$3" file line name
    local -a files=("$root/$dir"/*.cpp "$root/$dir"/*.h)
    if (($# > 3)); then
        files=("${@:4}")
        files=("${files[@]/#/$root/$dir/}")
    fi
    for file in "${files[@]}"; do
        [[ -e "$file" ]] || continue
        while IFS= read -r line; do
            if [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
                name="${BASH_REMATCH[1]}"
                if [[ " $allowed " != *" $name "* ]]; then
                    echo "${file#"$root"/}: includes \"$name\", which $dir/ may not see" >&2
                    status=1
                fi
            elif [[ "$allow_qt" == no && "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*|qt[^>]*)\> ]]; then
                echo "${file#"$root"/}: includes <${BASH_REMATCH[1]}>, but $dir/ is below Qt" >&2
                status=1
            fi
        done <"$file"
    done
}

# The listers stand on the result-line vocabulary alone, never on the top
# of the search (the request, the workers, the dialog's identifiers); the
# vocabulary stands on the platform alone. So the top of the search sees
# the listers, which see the floor under both, and no include goes round.
check search "platform.h search.h resultline.h listers.h" no
check search "platform.h resultline.h" no resultline.h resultline.cpp results.cpp match.cpp
check archive "platform.h resultline.h listers.h archive_internal.h cursor.h" no
check ui "platform.h ids.h search.h resultline.h listers.h ui.h" no
# plovik-find: the platform's headers, the public ones of the search and
# the dialog, and its own.
check cli "platform.h seams.h search.h listers.h ui.h find.h" no
check platform/kernel "platform.h seams.h kernel_internal.h listing.h" no
check platform/wincore "platform.h seams.h wincore.h" no
check platform/qt "platform.h seams.h wincore.h qtinternal.h qtseams.h" yes
exit "$status"
