variable "name" {
  type = string
}

variable "subnet_ids" {
  type = list(string)
}

variable "instance_type" {
  type = string
}

variable "replicas" {
  type = number
}

variable "tags" {
  type    = map(string)
  default = {}
}
