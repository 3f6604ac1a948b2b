# bash completion for quartzup: the channel names after -c or /c, as the
# program itself lists them, then image files (.ORX in any case first).

# The channel names, read from the program's own help.
_quartzup_channels()
{
    "$1" --help 2>/dev/null | sed -n '/^Channel names:$/,/^$/s/^\t\(.\)/\1/p'
}

# Image files: those named .ORX in any letter case, or where there are
# none, any file; folders to go into either way. Bash quotes them.
_quartzup_files()
{
    local cur=$1 file images=() folders=() others=()
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    for file in $(compgen -f -- "$cur"); do
        if [[ -d $file ]]; then
            folders+=("$file")
        elif [[ ${file,,} == *.orx ]]; then
            images+=("$file")
        else
            others+=("$file")
        fi
    done
    [[ ${#images[@]} -gt 0 ]] || images=("${others[@]}")
    COMPREPLY=("${images[@]}" "${folders[@]}")
}

_quartzup()
{
    local cur=${COMP_WORDS[COMP_CWORD]} option=${COMP_WORDS[1]:-} prefix="" name
    local IFS=$'\n'
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 && $cur != [-/][cC]?* ]]; then
        if [[ -z $cur || $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W $'-c\n--check\n--help\n--version' -- "$cur")
        fi
        return
    fi
    if [[ $option == --check ]]; then
        _quartzup_files "$cur"
        return
    fi
    # The channel: joined to the option (-cKW/VR-22) or the word after it.
    if [[ $COMP_CWORD -eq 1 ]]; then
        prefix=${cur:0:2}
        cur=${cur:2}
    elif [[ ! ($COMP_CWORD -eq 2 && $option == [-/][cC]) ]]; then
        local file_word=2
        [[ $option == [-/][cC] ]] && file_word=3
        [[ $COMP_CWORD -eq $file_word ]] && _quartzup_files "$cur"
        return
    fi
    # Letter case does not matter to the program: what was typed stays as
    # typed, so that the shell can complete it, and the rest comes from the
    # table.
    for name in $(_quartzup_channels "${COMP_WORDS[0]}"); do
        [[ ${name^^} == "${cur^^}"* ]] && COMPREPLY+=("$(printf '%q' "$prefix$cur${name:${#cur}}")")
    done
}
complete -F _quartzup quartzup
