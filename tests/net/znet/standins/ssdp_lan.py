"""What the router standins share: an SSDP socket joined to the multicast
group on one LAN address, and the answer that names a device description."""
import socket
import struct


def open_ssdp(ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(ip))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    return s


def answer_search(s, location):
    """Answers one M-SEARCH waiting on the socket; the searcher's address, or
    None for anything else."""
    data, src = s.recvfrom(2048)
    if not data.startswith(b"M-SEARCH"):
        return None
    reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
             "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
             "LOCATION: %s\r\n\r\n" % location)
    s.sendto(reply.encode(), src)
    return src[0]
