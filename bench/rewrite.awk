# What a user writes instead of quartzup: the same rewrite of the comm params
# record, in awk. params holds the channel's eleven bytes in decimal.
function value(s) {
    return (index(HEX, toupper(substr(s, 1, 1))) - 1) * 16 + index(HEX, toupper(substr(s, 2, 1))) - 1
}
function digits(v) { return substr(HEX, int(v / 16) + 1, 1) substr(HEX, v % 16 + 1, 1) }
BEGIN { ORS = "\r\n"; HEX = "0123456789ABCDEF"; split(params, P, " ") }
{ gsub(/\r/, "") }
section == 1 && !done {
    c = value(substr($0, 42, 2))
    out = substr($0, 1, 9)
    for (i = 0; i < 11; i++) {
        c = (c + value(substr($0, 10 + 2 * i, 2)) - P[i + 1] + 512) % 256
        out = out digits(P[i + 1])
    }
    $0 = out substr($0, 32, 10) digits(c) substr($0, 44)
    done = 1
}
{ print }
$0 == ":00000001FF" && ++section == 3 { exit }
